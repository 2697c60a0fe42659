/*
 * Builds a list of TPacient records that is the same for the same count, by cycling fixed tables
 * of names, titles, insurers, reasons, states and card kinds. Each table is indexed by the
 * position divided by a different step, so the fields do not repeat in lockstep.
 */
#include "BenchPatients.h"

#include "patients/PatientDateTime.h"

#include <array>
#include <string>

namespace kelvara::sim {

namespace {

constexpr std::array kFirstNames{ "Jan", "Eva", "Petr", "Jana", "Tomáš", "Lucie", "Jiří", "Marie", "Pavel", "Zuzana" };
constexpr std::array kLastNames{ "Novák", "Svobodová", "Dvořák", "Černá", "Procházka", "Kučerová", "Veselý", "Horáková",
    "Němec", "Marková", "Pokorný" };
constexpr std::array kTitles{ "", "", "", "Ing.", "Mgr.", "MUDr." };
constexpr std::array kSuffixes{ "", "", "", "", "Ph.D.", "CSc." };
constexpr std::array kInsurers{ "111", "201", "205", "207", "209", "211", "213" };
constexpr std::array kReasons{ "kontrola", "odběr krve", "očkování", "recept", "preventivní prohlídka", "bolest v krku",
    "potvrzení pro zaměstnavatele" };
constexpr std::array kStates{ TStavPacient::spFronta, TStavPacient::spSmazan, TStavPacient::spPridan,
    TStavPacient::spOdbaven, TStavPacient::spNavrat };
constexpr std::array kCards{ TKartaPacient::kpNeni, TKartaPacient::kpJina, TKartaPacient::kpPoj };

// The index wraps by the array's size, so any index is valid; for example pick(kTitles, 9) takes
// kTitles[3].
template <typename Array> auto pick(const Array &values, std::size_t index)
{
    return values[index % values.size()];
}

} // namespace

std::vector<TPacient> makePatients(std::size_t count)
{
    std::vector<TPacient> patients;
    patients.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        TPacient patient;
        patient.id = static_cast<std::int32_t>(i + 1);
        // Minutes cycle over 600, so registration hours run from 7 to 16; i = 605 gives minute 5,
        // a registration at 07:05:05.
        const int minute = static_cast<int>(i % 600);
        patient.registrace = encodeDateTime(DateTimeParts{ 2024, 3, 11, 7 + minute / 60, minute % 60, 5, 0 });
        // Every third patient (i = 0, 3, 6, …) has a dispatch time one hour after registration, at
        // second 40.
        if (i % 3 == 0) {
            patient.odbaveni = encodeDateTime(DateTimeParts{ 2024, 3, 11, 8 + minute / 60, minute % 60, 40, 0 });
        }
        patient.titulPred = pick(kTitles, i / 7);
        patient.jmeno = pick(kFirstNames, i);
        patient.prijmeni = pick(kLastNames, i / 3);
        patient.titulZa = pick(kSuffixes, i / 11);
        // The product modulo 2999999999 spreads birth numbers between 7000000000 and 9999999998; i
        // = 1 gives 7000007919.
        patient.rc = std::to_string(7000000000ULL + (i * 7919ULL) % 2999999999ULL);
        patient.zp = pick(kInsurers, i / 5);
        patient.duvod = pick(kReasons, i / 2);
        patient.frontaId = static_cast<std::int32_t>(1 + i % 3);
        patient.jazyk = i % 13 == 0 ? "en" : "cs";
        patient.stav = pick(kStates, i / 17);
        patient.karta = pick(kCards, i);
        patients.push_back(std::move(patient));
    }
    return patients;
}

} // namespace kelvara::sim
