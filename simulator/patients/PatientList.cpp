/*
 * Keeps patients as owning pointers in list order and serves them by position, id or birth number.
 * It converts the list to and from JSON and makes its MD5 hash from each patient's hash text.
 * Every search is a linear pass, stopping at the first match where only one is wanted.
 */
#include "patients/PatientList.h"

#include "common/JsonWriter.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <stdexcept>
#include <utility>

namespace kelvara::sim {

TPacientList TPacientList::LoadFromJSON(const JsonValue &aJsObj)
{
    if (!aJsObj.isObject()) {
        throw std::runtime_error("A patient list must be a JSON object");
    }
    TPacientList list;
    // Members not named "patients", or not arrays, are skipped; several "patients" arrays all add
    // to the one list.
    for (std::size_t i = 0; i < aJsObj.size(); ++i) {
        const auto &patients = aJsObj.at(i);
        if (aJsObj.nameAt(i) != "patients" || !patients.isArray()) {
            continue;
        }
        for (std::size_t j = 0; j < patients.size(); ++j) {
            // The patient joins the list before it is loaded; when loading throws, the local list
            // is dropped with it.
            list.add(std::make_unique<TPacient>()).LoadFromJSON(patients.at(j));
        }
    }
    return list;
}

std::string TPacientList::SavetoJSON() const
{
    return toCompactText(AsJsonArray());
}

JsonValue TPacientList::AsJsonArray() const
{
    auto array = JsonValue::array();
    for (const auto &patient : m_items) {
        array.append(patient->SavetoJSON({}));
    }
    return array;
}

bool TPacientList::UpdateOrInsertPacient(std::unique_ptr<TPacient> &aPac, TPacientItemSet aPacItemSet)
{
    if (!aPac) {
        throw std::invalid_argument("UpdateOrInsertPacient: no patient");
    }
    // The found patient has aPac's id, so Load copies the requested items.
    if (auto *existing = getById(aPac->id)) {
        existing->Load(*aPac, aPacItemSet);
        return true;
    }
    add(std::move(aPac)); // leaves the caller's pointer empty
    return false;
}

std::string TPacientList::getHash() const
{
    std::string text;
    for (const auto &patient : m_items) {
        text += patient->toHashText();
    }
    const auto digest = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5);
    // 32 upper-case hex digits of the 16-byte digest.
    return digest.toHex().toUpper().toStdString();
}

TPacient *TPacientList::getById(std::int32_t aId)
{
    // Delegates to the const search so that it is written once; the list itself is not const here.
    return const_cast<TPacient *>(std::as_const(*this).getById(aId));
}

const TPacient *TPacientList::getById(std::int32_t aId) const
{
    for (const auto &patient : m_items) {
        if (patient->id == aId) {
            return patient.get();
        }
    }
    return nullptr;
}

std::vector<TPacient *> TPacientList::getByRC(const std::string &aRc)
{
    std::vector<TPacient *> found;
    for (const auto &patient : m_items) {
        if (patient->rc == aRc) {
            found.push_back(patient.get());
        }
    }
    return found;
}

bool TPacientList::ExistStav(TStavPacient aStav) const
{
    for (const auto &patient : m_items) {
        if (patient->stav == aStav) {
            return true;
        }
    }
    return false;
}

TPacient &TPacientList::add(std::unique_ptr<TPacient> aPac)
{
    if (!aPac) {
        throw std::invalid_argument("Add: no patient");
    }
    m_items.push_back(std::move(aPac));
    // The reference stays valid when the vector grows, since the patient lives in its own
    // allocation.
    return *m_items.back();
}

void TPacientList::removeAt(std::size_t index)
{
    if (index >= m_items.size()) {
        throw std::out_of_range("removeAt: no patient at this index");
    }
    // The patients after it move down one index.
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace kelvara::sim
