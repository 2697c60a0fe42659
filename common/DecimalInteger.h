#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvara {

// A decimal signed 32-bit integer: an optional minus sign and at least one ASCII digit, nothing
// else (no plus sign, no white space, no fraction or exponent). Gives no value otherwise.
std::optional<std::int32_t> parseDecimalInt32(std::string_view text);

// The same, raising std::runtime_error with a message that quotes `text` when it is no such integer.
std::int32_t decimalTextToInt32(std::string_view text);

} // namespace kelvara
