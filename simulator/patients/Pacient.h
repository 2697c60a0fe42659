#pragma once

#include "common/JsonValue.h"
#include "patients/PatientTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvara::sim {

// How TPacient::LoadFromJSON takes a "state" or "cardInfo" text that names no value: as the protocol
// has it, the default (spFronta, kpNeni), which a client's UPDATEPATIENT gets with a warning of the
// conformance report; or refused, as whatever the operator's side gives (the patients file, the
// control API, scenarios).
enum class UnknownValues { TakeDefault, Refuse };

// One patient of the waiting room. A plain record: texts are UTF-8 and held by value, date-times
// are OLE Automation dates (see PatientDateTime.h). It has no lock; whoever shares it serializes
// access (PatientRegister does for the simulator's list).
class TPacient
{
public:
    std::int32_t id = -1;
    double registrace = 0.0;
    double odbaveni = 0.0;
    std::string titulPred;
    std::string jmeno;
    std::string prijmeni;
    std::string titulZa;
    std::string rc;
    std::string zp;
    std::string duvod;
    std::int32_t frontaId = -1;
    TStavPacient stav = TStavPacient::spFronta;
    std::string jazyk;
    TKartaPacient karta = TKartaPacient::kpNeni;

    // A new record with every field equal to this one's; the caller owns it.
    std::unique_ptr<TPacient> Clone() const;

    // Copies the fields named in `aPacItemSet` from `aPac`, but only when `aPac` has this record's id.
    void Load(const TPacient &aPac, TPacientItemSet aPacItemSet);

    // The text form of one field, as written to JSON and hashed. Raises std::runtime_error for
    // piNone or an ordinal outside the fields.
    std::string getValueStr(TPacientItem aTyp) const;

    // The value of piId or piFrontaId; raises std::runtime_error for any other item.
    std::int32_t getValueInt(TPacientItem aTyp) const;

    std::string toDebugText(const std::string &aSep) const;

    // The texts of every field from piId to piKarta joined with no separator.
    std::string toHashText() const;

    // Sets the fields named by the members of `aJsObj`, in document order, and returns the items
    // read. Raises std::runtime_error at the first member that fails (unknown key, wrong kind, bad
    // number or date text, and with UnknownValues::Refuse a state or card that names no value); the
    // members before it stay applied, so a caller that wants all or nothing applies the object to a
    // Clone.
    TPacientItemSet LoadFromJSON(const JsonValue &aJsObj, UnknownValues aUnknown = UnknownValues::TakeDefault);

    // A JSON object with the items of `aItems` in key order; the empty set means all items. Empty
    // texts are left out; id and queueID are always numbers.
    JsonValue SavetoJSON(TPacientItemSet aItems) const;
};

} // namespace kelvara::sim
