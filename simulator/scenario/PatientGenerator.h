#pragma once

#include "patients/Pacient.h"
#include "scenario/CzechNames.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace kelvara::sim {

// Makes up patients of a Czech waiting room and when they arrive. Everything is drawn from one
// generator started from a given number, by arithmetic of our own rather than the standard
// library's distributions (whose results differ between libraries), so the same start gives the same
// patients and times on every platform.
//
// Thread contract: one thread at a time.
class PatientGenerator
{
public:
    // The queue of a patient when no registered client names one.
    static constexpr std::int32_t kDefaultQueue = 1;

    explicit PatientGenerator(std::uint64_t randomStart, const CzechNames &names = CzechNames::shipped());

    // A patient with a first name and a surname of one sex, titles at their rates, a birth number
    // that passes its check, an insurer, a visit reason, and one of `queues` (kDefaultQueue when
    // empty). No id and no arrival: the device gives those.
    TPacient next(const std::vector<std::int32_t> &queues);

    // The time to the next arrival when patients arrive at `perHour` on average, independently of one
    // another (a Poisson process: the gaps are exponential).
    std::chrono::milliseconds arrivalGap(double perHour);

private:
    std::uint64_t below(std::uint64_t bound);
    // Uniform in [0, 1).
    double unit();
    bool perMille(int rate);
    std::string birthNumber(bool female);

    const CzechNames &m_names;
    std::mt19937_64 m_random;
};

} // namespace kelvara::sim
