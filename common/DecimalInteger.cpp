/*
 * Reads signed 32-bit decimal integers: parseDecimalInt32 checks the characters itself and leaves
 * the range to std::from_chars, and decimalTextToInt32 turns an empty result into an exception.
 */
#include "common/DecimalInteger.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace kelvara {

std::optional<std::int32_t> parseDecimalInt32(std::string_view text)
{
    const auto digits = text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text such as "2147483648" passes the digit check, but from_chars reports
    // result_out_of_range, so it gives no value.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::int32_t decimalTextToInt32(std::string_view text)
{
    if (const auto value = parseDecimalInt32(text)) {
        return *value;
    }
    throw std::runtime_error("\"" + std::string(text) + "\" není platné celé číslo");
}

} // namespace kelvara
