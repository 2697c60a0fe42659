#pragma once

#include "common/JsonValue.h"
#include "patients/Pacient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

// An ordered list that owns its patients. Ids are not required to be unique: lookups take the first
// match. It has no lock; the simulator's list lives in PatientRegister, which serializes access.
class TPacientList
{
public:
    // A new list with one patient per element of every "patients" array member of `aJsObj`, in
    // document order. Raises std::runtime_error when an element is no JSON object or fails
    // TPacient::LoadFromJSON; nothing of the list is left then.
    static TPacientList LoadFromJSON(const JsonValue &aJsObj);

    // The compact text of AsJsonArray().
    std::string SavetoJSON() const;

    // Every patient's full JSON object, in list order.
    JsonValue AsJsonArray() const;

    // Loads the items of `aPacItemSet` from `aPac` into the first patient with its id and returns
    // true; `aPac` stays the caller's. Without such a patient the list takes `aPac` over at its end,
    // clears the caller's pointer and returns false.
    bool UpdateOrInsertPacient(std::unique_ptr<TPacient> &aPac, TPacientItemSet aPacItemSet);

    // Upper-case hexadecimal MD5 of the UTF-8 of every patient's hash text joined in list order.
    // Neighbouring texts are joined without separators, so moving text from one item to the next
    // leaves the hash unchanged.
    std::string getHash() const;

    // The first patient with `aId`, or null; the list keeps ownership.
    TPacient *getById(std::int32_t aId);
    const TPacient *getById(std::int32_t aId) const;

    // Every patient whose birth number equals `aRc` exactly, in list order. The pointers do not own:
    // they stay valid while the patients stay in this list.
    std::vector<TPacient *> getByRC(const std::string &aRc);

    bool ExistStav(TStavPacient aStav) const;

    // Appends `aPac`, which the list owns from now on, and returns it.
    TPacient &add(std::unique_ptr<TPacient> aPac);
    // Removes the patient at `index`, which destroys it; std::out_of_range when there is none.
    void removeAt(std::size_t index);
    // Removes every patient.
    void clear() { m_items.clear(); }

    std::size_t count() const { return m_items.size(); }
    TPacient &items(std::size_t index) { return *m_items.at(index); }
    const TPacient &items(std::size_t index) const { return *m_items.at(index); }

private:
    std::vector<std::unique_ptr<TPacient>> m_items;
};

} // namespace kelvara::sim
