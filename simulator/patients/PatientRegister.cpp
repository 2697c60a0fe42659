/*
 * Wraps a TPacientList with a mutex and keeps, parallel to it, immutable per-patient texts made
 * when a patient is added or changed. Each change bumps m_version. hash, listReply and listText go
 * through cached, which rebuilds a text only when the version differs from the one stored with it,
 * and builds from a snapshot of shared text pointers without holding m_mutex. The hash texts are
 * also joined in pieces of 256 patients, and a change resets only its own piece.
 */
#include "patients/PatientRegister.h"

#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "protocol/WireMessages.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>

namespace kelvara::sim {

struct PatientRegister::PatientTexts {
    std::string hashText;
    std::string json; // UTF-8
    std::string jsonReply; // the reply encoding
};

namespace {

// Patients per piece of the joined hash text: about 25 KB of text, so that a change joins little
// again and the hash reads long runs.
constexpr std::size_t kPatientsPerHashPiece = 256;

template <auto Member> std::string joinArray(const auto &texts)
{
    // Two brackets, plus one comma per text (one more than needed), plus the texts: two texts of 8
    // bytes reserve 20 bytes for an array of 19.
    std::size_t size = 2 + texts.size();
    for (const auto &patient : texts) {
        size += ((*patient).*Member).size();
    }
    std::string array;
    array.reserve(size);
    array += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            array += ',';
        }
        array += (*texts[i]).*Member;
    }
    array += ']';
    return array;
}

} // namespace

PatientRegister::PatientRegister() = default;
PatientRegister::~PatientRegister() = default;

std::shared_ptr<const PatientRegister::PatientTexts> PatientRegister::textsOf(const TPacient &patient)
{
    auto texts = std::make_shared<PatientTexts>();
    texts->hashText = patient.toHashText();
    texts->json = toCompactText(patient.SavetoJSON({}));
    texts->jsonReply = utf8ToAscii7(texts->json);
    return texts;
}

JsonValue PatientRegister::add(TPacient patient)
{
    // The texts and the JSON are made before locking, so the lock covers only the append.
    auto texts = textsOf(patient);
    JsonValue object = patient.SavetoJSON({});
    auto stored = std::make_unique<TPacient>(std::move(patient));
    std::lock_guard lock(m_mutex);
    m_patients.add(std::move(stored));
    m_texts.push_back(std::move(texts));
    // Marks the piece of the new last index: the 257th patient (index 256) grows the pieces to
    // two.
    changedHashText(m_texts.size() - 1);
    ++m_version;
    return object;
}

std::optional<JsonValue> PatientRegister::applyUpdate(
    std::int32_t id, const JsonValue &patientObject, JsonValue *before)
{
    std::lock_guard lock(m_mutex);
    for (std::size_t index = 0; index < m_patients.count(); ++index) {
        TPacient &patient = m_patients.items(index);
        if (patient.id != id) {
            continue;
        }
        // LoadFromJSON may throw partway. Working on a clone leaves the stored patient and its
        // texts untouched then, since the texts are replaced only after loading succeeds.
        const auto updated = patient.Clone();
        updated->LoadFromJSON(patientObject);
        m_texts[index] = textsOf(*updated);
        changedHashText(index);
        if (before != nullptr) {
            *before = patient.SavetoJSON({});
        }
        patient = *updated;
        ++m_version;
        return patient.SavetoJSON({});
    }
    return std::nullopt;
}

std::optional<TPacient> PatientRegister::remove(std::int32_t id)
{
    std::lock_guard lock(m_mutex);
    for (std::size_t index = 0; index < m_patients.count(); ++index) {
        if (m_patients.items(index).id != id) {
            continue;
        }
        // Copied before removeAt destroys the stored patient.
        TPacient removed = m_patients.items(index);
        m_patients.removeAt(index);
        m_texts.erase(m_texts.begin() + static_cast<std::ptrdiff_t>(index));
        // The patients after it move up a place: every piece from its own on is joined again.
        m_hashPieces.resize((m_texts.size() + kPatientsPerHashPiece - 1) / kPatientsPerHashPiece);
        // Removing index 10 of 300 leaves 299 patients in two pieces, and both are reset.
        for (std::size_t piece = index / kPatientsPerHashPiece; piece < m_hashPieces.size(); ++piece) {
            m_hashPieces[piece].reset();
        }
        ++m_version;
        return removed;
    }
    return std::nullopt;
}

void PatientRegister::replaceAll(const std::vector<TPacient> &patients)
{
    // All texts are made before the lock; every piece is then left empty, to be joined at the next
    // hash.
    TextsSnapshot texts;
    texts.reserve(patients.size());
    for (const TPacient &patient : patients) {
        texts.push_back(textsOf(patient));
    }
    std::lock_guard lock(m_mutex);
    m_patients.clear();
    for (const TPacient &patient : patients) {
        m_patients.add(std::make_unique<TPacient>(patient));
    }
    m_texts = std::move(texts);
    m_hashPieces.assign((m_texts.size() + kPatientsPerHashPiece - 1) / kPatientsPerHashPiece, nullptr);
    ++m_version;
}

std::vector<TPacient> PatientRegister::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TPacient> copies;
    copies.reserve(m_patients.count());
    for (std::size_t index = 0; index < m_patients.count(); ++index) {
        copies.push_back(m_patients.items(index));
    }
    return copies;
}

std::size_t PatientRegister::count() const
{
    std::lock_guard lock(m_mutex);
    return m_patients.count();
}

std::optional<std::int32_t> PatientRegister::maxId() const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::int32_t> largest;
    for (std::size_t index = 0; index < m_patients.count(); ++index) {
        // The first patient's id seeds the maximum: ids 3, 7, 5 give 7.
        largest = std::max(largest.value_or(m_patients.items(index).id), m_patients.items(index).id);
    }
    return largest;
}

JsonValue PatientRegister::patientsArray() const
{
    std::lock_guard lock(m_mutex);
    // Built afresh under the lock on each call; it is not cached.
    return m_patients.AsJsonArray();
}

std::string PatientRegister::hash()
{
    // Feeding the pieces to MD5 in order gives the digest of the whole joined hash text, as
    // TPacientList::getHash does. The unary + turns each captureless lambda into the plain
    // function pointer that cached takes.
    return *cached(
        &PatientRegister::m_hash, &PatientRegister::takeHashPieces, +[](const HashPieces &pieces) {
            QCryptographicHash md5(QCryptographicHash::Md5);
            for (const auto &piece : pieces) {
                md5.addData(QByteArrayView(piece->data(), static_cast<qsizetype>(piece->size())));
            }
            return md5.result().toHex().toUpper().toStdString();
        });
}

std::shared_ptr<const std::string> PatientRegister::listReply()
{
    return cached(
        &PatientRegister::m_listReply, &PatientRegister::takeTexts,
        +[](const TextsSnapshot &texts) { return patientListText(joinArray<&PatientTexts::jsonReply>(texts)); });
}

std::shared_ptr<const std::string> PatientRegister::listText()
{
    return cached(
        &PatientRegister::m_listText, &PatientRegister::takeTexts,
        +[](const TextsSnapshot &texts) { return patientListText(joinArray<&PatientTexts::json>(texts)); });
}

void PatientRegister::changedHashText(std::size_t index)
{
    const std::size_t piece = index / kPatientsPerHashPiece;
    if (piece >= m_hashPieces.size()) {
        m_hashPieces.resize(piece + 1);
    }
    m_hashPieces[piece].reset();
}

PatientRegister::TextsSnapshot PatientRegister::takeTexts()
{
    // Copies only the shared pointers; the texts they point to are never changed, so the builder
    // reads them without the lock.
    return m_texts;
}

PatientRegister::HashPieces PatientRegister::takeHashPieces()
{
    // Runs under m_mutex, called from cached, so empty pieces are joined inside the lock and
    // stored for later hashes.
    for (std::size_t piece = 0; piece < m_hashPieces.size(); ++piece) {
        if (m_hashPieces[piece]) {
            continue;
        }
        const std::size_t first = piece * kPatientsPerHashPiece;
        const std::size_t end = std::min(first + kPatientsPerHashPiece, m_texts.size());
        std::size_t size = 0;
        for (std::size_t index = first; index < end; ++index) {
            size += m_texts[index]->hashText.size();
        }
        std::string joined;
        joined.reserve(size);
        for (std::size_t index = first; index < end; ++index) {
            joined += m_texts[index]->hashText;
        }
        m_hashPieces[piece] = std::make_shared<const std::string>(std::move(joined));
    }
    return m_hashPieces;
}

template <typename Snapshot>
std::shared_ptr<const std::string> PatientRegister::cached(
    CachedText PatientRegister::*slot, Snapshot (PatientRegister::*take)(), std::string (*build)(const Snapshot &))
{
    const auto current = [&](std::uint64_t &version, Snapshot *snapshot) -> std::shared_ptr<const std::string> {
        std::lock_guard lock(m_mutex);
        // m_version starts at 1 and a slot's version at 0, so the first call always builds.
        if ((this->*slot).version == m_version) {
            return (this->*slot).text;
        }
        version = m_version;
        if (snapshot != nullptr) {
            *snapshot = (this->*take)();
        }
        return nullptr;
    };
    std::uint64_t version = 0;
    if (auto text = current(version, nullptr)) {
        return text;
    }
    // Only one builder at a time. m_buildMutex is taken without m_mutex held, and m_mutex is then
    // taken inside it only briefly.
    std::lock_guard building(m_buildMutex);
    Snapshot snapshot;
    // Checked again, since an earlier holder of m_buildMutex may have stored this version. This
    // pass also records the version and takes the snapshot under the lock.
    if (auto text = current(version, &snapshot)) {
        return text; // another reader made it meanwhile
    }
    // Made outside m_mutex, so changes can go on meanwhile.
    auto text = std::make_shared<const std::string>(build(snapshot));
    std::lock_guard lock(m_mutex);
    // Stored only if no change came during the build; otherwise the text, made from a list that
    // existed, is returned but not kept.
    if (m_version == version) {
        (this->*slot) = CachedText{ version, text };
    }
    return text;
}

} // namespace kelvara::sim
