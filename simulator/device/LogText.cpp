/*
 * Scans text from the front in steps: plainAt gives the byte length of a printable ASCII byte or
 * of a well-formed UTF-8 character that needs no escape, and 0 otherwise. isPlainLogText stops at
 * the first 0 and answers false. escapedLogText copies each plain step as it is. At a 0 it writes
 * each byte of a decodable character, or one malformed byte, as "\xHH".
 */
#include "device/LogText.h"

#include "common/Utf8.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

bool isEscaped(char32_t c)
{
    // C0 controls, DEL with the C1 range, and the line and paragraph separators.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// The length of what stays at `pos` as it is, or 0 when its bytes are escaped.
std::size_t plainAt(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    // Printable ASCII needs no decoding and is always one byte.
    if (lead >= 0x20 && lead < 0x7f) {
        return 1;
    }
    char32_t c = 0;
    const std::size_t length = decodeUtf8At(text, pos, c);
    return length == 0 || isEscaped(c) ? 0 : length;
}

} // namespace

bool isPlainLogText(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = plainAt(text, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string escapedLogText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = plainAt(text, pos);
        if (length > 0) {
            out.append(text, pos, length);
            pos += length;
            continue;
        }
        // A control character or separator is escaped whole, a malformed byte alone.
        char32_t c = 0;
        // A malformed byte decodes to length 0, so max makes it 1: a lone 0xFF becomes "\xFF" and
        // scanning resumes at the next byte.
        const std::size_t escaped = std::max<std::size_t>(decodeUtf8At(text, pos, c), 1);
        for (std::size_t i = 0; i < escaped; ++i) {
            const auto byte = static_cast<unsigned char>(text[pos + i]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
        pos += escaped;
    }
    return out;
}

} // namespace kelvara::sim
