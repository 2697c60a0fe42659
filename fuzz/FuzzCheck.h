#pragma once

#include <string_view>

namespace kelvara::sim {

// Checks shared by the fuzz targets. A failed check prints what was expected, with the bytes that
// broke it, and aborts, which libFuzzer and the corpus replay both report as a finding.

// Aborts unless `condition` holds.
void fuzzCheck(bool condition, std::string_view expectation, std::string_view bytes);

// Aborts unless `bytes` is a reply as the device sends it: 7-bit ASCII holding one JSON object.
void checkAsciiJsonObject(std::string_view bytes);

} // namespace kelvara::sim
