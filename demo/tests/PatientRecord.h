#pragma once

#include "KelvaraTypes.h"

#include <cstdint>

namespace kelvara::demo {

// A record as the library hands it out, with only the fields that the demo reads; the texts stay
// the caller's.
inline TPacient patientRecord(std::int32_t id, const char *jmeno, const char *prijmeni)
{
    TPacient result{};
    result.id = id;
    result.jmeno = const_cast<char *>(jmeno);
    result.prijmeni = const_cast<char *>(prijmeni);
    return result;
}

} // namespace kelvara::demo
