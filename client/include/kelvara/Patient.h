#pragma once

#include <cstdint>
#include <string>

namespace kelvara {

// A patient's state, in the device's own order (the C boundary hands out these ordinals).
enum class PatientState : std::int32_t { spFronta, spSmazan, spPridan, spOdbaven, spNavrat };

// The kind of card a patient presented, in the device's own order.
enum class CardKind : std::int32_t { kpNeni, kpJina, kpPoj };

// One patient of the device's list. The field names are the device's. Texts are UTF-8; the two
// times are the device's date texts ("dd/mm/yyyy_hh:nn:ss", local time; 30/12/1899_00:00:00 for a
// time never set).
struct Patient {
    std::int32_t id = -1;
    std::string registrace; // arrival
    std::string odbaveni; // departure
    std::string titulPred; // title before the name
    std::string jmeno; // first name
    std::string prijmeni; // last name
    std::string titulZa; // title after the name
    std::string rc; // birth number
    std::string zp; // health insurance company code
    std::string duvod; // reason for the visit
    std::int32_t frontaId = -1; // queue
    PatientState stav = PatientState::spFronta;
    std::string jazyk; // language
    CardKind karta = CardKind::kpNeni;

    bool operator==(const Patient &) const = default;
};

// The device's operating state.
enum class DeviceState : std::int32_t { Normal, Break, Off };

} // namespace kelvara
