#pragma once

#include "KelvaraTypes.h"

#include <cstdint>
#include <string>

namespace kelvara::demo {

// The lines that the demo window shows, in UTF-8. Texts from the library are converted from the
// system's ANSI code page; a null text shows as empty text.

// "Jmeno: <jmeno> <prijmeni> id: <id>"
std::string patientLine(const TPacient &aPacient);

// "State change: <aState>"
std::string stateChangeLine(std::int32_t aState);

// "Error: <AMessage>"
std::string errorLine(const char *AMessage);

} // namespace kelvara::demo
