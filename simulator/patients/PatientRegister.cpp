#include "PatientRegister.h"

#include "JsonWriter.h"
#include "Utf8.h"
#include "WireMessages.h"

#include <QByteArrayView>
#include <QCryptographicHash>

#include <algorithm>

struct PatientRegister::PatientTexts {
    std::string hashText;
    std::string json; // UTF-8
    std::string jsonReply; // the reply encoding
};

namespace {

template <auto Member> std::string joinArray(const auto &texts)
{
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
    auto texts = textsOf(patient);
    JsonValue object = patient.SavetoJSON({});
    auto stored = std::make_unique<TPacient>(std::move(patient));
    std::lock_guard lock(m_mutex);
    m_patients.Add(std::move(stored));
    m_texts.push_back(std::move(texts));
    ++m_version;
    return object;
}

std::optional<JsonValue> PatientRegister::applyUpdate(std::int32_t id, const JsonValue &patientObject)
{
    std::lock_guard lock(m_mutex);
    for (std::size_t index = 0; index < m_patients.Count(); ++index) {
        TPacient &patient = m_patients.Items(index);
        if (patient.id != id) {
            continue;
        }
        const auto updated = patient.Clone();
        updated->LoadFromJSON(patientObject);
        m_texts[index] = textsOf(*updated);
        patient = *updated;
        ++m_version;
        return patient.SavetoJSON({});
    }
    return std::nullopt;
}

std::vector<TPacient> PatientRegister::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TPacient> copies;
    copies.reserve(m_patients.Count());
    for (std::size_t index = 0; index < m_patients.Count(); ++index) {
        copies.push_back(m_patients.Items(index));
    }
    return copies;
}

std::size_t PatientRegister::count() const
{
    std::lock_guard lock(m_mutex);
    return m_patients.Count();
}

std::optional<std::int32_t> PatientRegister::maxId() const
{
    std::lock_guard lock(m_mutex);
    std::optional<std::int32_t> largest;
    for (std::size_t index = 0; index < m_patients.Count(); ++index) {
        largest = std::max(largest.value_or(m_patients.Items(index).id), m_patients.Items(index).id);
    }
    return largest;
}

JsonValue PatientRegister::patientsArray() const
{
    std::lock_guard lock(m_mutex);
    return m_patients.AsJsonArray();
}

std::string PatientRegister::hash()
{
    return *cached(&PatientRegister::m_hash, [](const TextsSnapshot &texts) {
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (const auto &patient : texts) {
            md5.addData(QByteArrayView(patient->hashText.data(), static_cast<qsizetype>(patient->hashText.size())));
        }
        return md5.result().toHex().toUpper().toStdString();
    });
}

std::shared_ptr<const std::string> PatientRegister::listReply()
{
    return cached(&PatientRegister::m_listReply,
        [](const TextsSnapshot &texts) { return PatientListText(joinArray<&PatientTexts::jsonReply>(texts)); });
}

std::shared_ptr<const std::string> PatientRegister::listText()
{
    return cached(&PatientRegister::m_listText,
        [](const TextsSnapshot &texts) { return PatientListText(joinArray<&PatientTexts::json>(texts)); });
}

std::shared_ptr<const std::string> PatientRegister::cached(CachedText PatientRegister::*slot, Builder build)
{
    const auto current = [&](std::uint64_t &version, TextsSnapshot *texts) -> std::shared_ptr<const std::string> {
        std::lock_guard lock(m_mutex);
        if ((this->*slot).version == m_version) {
            return (this->*slot).text;
        }
        version = m_version;
        if (texts != nullptr) {
            *texts = m_texts;
        }
        return nullptr;
    };
    std::uint64_t version = 0;
    if (auto text = current(version, nullptr)) {
        return text;
    }
    std::lock_guard building(m_buildMutex);
    TextsSnapshot texts;
    if (auto text = current(version, &texts)) {
        return text; // another reader made it meanwhile
    }
    auto text = std::make_shared<const std::string>(build(texts));
    std::lock_guard lock(m_mutex);
    if (m_version == version) {
        (this->*slot) = CachedText{ version, text };
    }
    return text;
}
