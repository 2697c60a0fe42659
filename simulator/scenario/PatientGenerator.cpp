/*
 * Makes up patients and arrival gaps from a single mt19937_64 seeded by randomStart. Every value
 * is built from raw draws through below, unit and perMille. With the same seed and name list, the
 * same sequence of calls gives the same patients and times. Because next always draws in the same
 * order, adding a draw shifts every later patient. The name list is held by reference and must
 * outlive the generator.
 */
#include "scenario/PatientGenerator.h"

#include <cmath>
#include <cstdio>

namespace kelvara::sim {

PatientGenerator::PatientGenerator(std::uint64_t randomStart, const CzechNames &names)
    : m_names(names)
    , m_random(randomStart)
{
}

std::uint64_t PatientGenerator::below(std::uint64_t bound)
{
    // bound must not be zero.
    return m_random() % bound; // the bias is below 2^-50 for the small bounds used here
}

double PatientGenerator::unit()
{
    // The top 53 bits scaled by 2^-53 fit a double exactly, so the largest result is (2^53 - 1) /
    // 2^53, which stays below 1.
    return static_cast<double>(m_random() >> 11) * 0x1.0p-53;
}

bool PatientGenerator::perMille(int rate)
{
    // True with probability rate/1000: a rate of 0 never passes, and 1000 or more always does.
    return below(1000) < static_cast<std::uint64_t>(rate);
}

std::string PatientGenerator::birthNumber(bool female)
{
    const int year = 40 + static_cast<int>(below(66)); // 1940 to 2005
    // Women's months are shifted by 50, so March becomes 53 for a woman.
    const int month = 1 + static_cast<int>(below(12)) + (female ? 50 : 0);
    const int day = 1 + static_cast<int>(below(28));
    // Packs YYMMDD into one number: year 85, month 53 and day 7 give 855307.
    const std::uint64_t date = static_cast<std::uint64_t>((year % 100) * 10000 + month * 100 + day);
    // Ten digits that 11 divides; a suffix whose check digit would be 10 is drawn again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Nine digits come from the date and three random ones. The check digit makes the
        // ten-digit number divisible by 11. For example, 855307123 gives 8553071230, which is
        // already a multiple of 11, so the check is 0 and the text is "855307/1230".
        const std::uint64_t first = date * 1000 + below(1000);
        const std::uint64_t check = (11 - (first * 10) % 11) % 11;
        if (check < 10) {
            char text[16];
            std::snprintf(text, sizeof text, "%06llu/%04llu", static_cast<unsigned long long>(date),
                static_cast<unsigned long long>((first % 1000) * 10 + check));
            return text;
        }
    }
    // Returns an empty string if none of 100 suffixes gives a check digit below 10.
    return {};
}

TPacient PatientGenerator::next(const std::vector<std::int32_t> &queues)
{
    TPacient patient;
    const bool female = below(2) == 0;
    const auto &firstNames = female ? m_names.female : m_names.male;
    patient.jmeno = firstNames[below(firstNames.size())];
    const CzechNames::Surname &surname = m_names.surnames[below(m_names.surnames.size())];
    patient.prijmeni = female ? surname.female : surname.male;
    // One draw per patient over the cumulative rates: at most one title before the name.
    std::uint64_t roll = below(1000);
    for (const CzechNames::Title &title : m_names.titlesBefore) {
        // With rates 50 and 20, a roll of 0-49 picks the first title, 50-69 the second, and 70 or
        // more none.
        if (roll < static_cast<std::uint64_t>(title.perMille)) {
            patient.titulPred = title.title;
            break;
        }
        roll -= static_cast<std::uint64_t>(title.perMille);
    }
    for (const CzechNames::Title &title : m_names.titlesAfter) {
        // Only titles whose flag matches whether a title before the name was drawn are candidates.
        // Each gets its own perMille draw in list order, and the first success wins.
        if (title.withBefore == !patient.titulPred.empty() && perMille(title.perMille)) {
            patient.titulZa = title.title;
            break;
        }
    }
    patient.rc = birthNumber(female);
    patient.zp = m_names.insurers[below(m_names.insurers.size())];
    patient.duvod = m_names.visitReasons[below(m_names.visitReasons.size())];
    // The queue is drawn only when clients name some, so the draw sequence differs between these
    // two cases.
    patient.frontaId = queues.empty() ? kDefaultQueue : queues[below(queues.size())];
    patient.jazyk = "cs";
    patient.karta = perMille(900) ? TKartaPacient::kpPoj : TKartaPacient::kpJina;
    patient.stav = TStavPacient::spFronta;
    return patient;
}

std::chrono::milliseconds PatientGenerator::arrivalGap(double perHour)
{
    const double meanMs = 3600000.0 / perHour;
    // Inverse-transform sampling: -ln(1 - u) times the mean gap is exponential. With 12 an hour
    // the mean is 300000 ms, and u = 0.5 gives about 207944 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(-std::log1p(-unit()) * meanMs)));
}

} // namespace kelvara::sim
