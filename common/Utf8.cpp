/*
 * Decodes, checks, encodes and narrows UTF-8. decodeUtf8At is the one decoder. isValidUtf8 stops
 * at its first refusal, while decodeUtf8Lenient turns each refusal into U+FFFD and steps one byte.
 * utf8ToAscii7 narrows that lenient result, and appendUtf8 is the encoder.
 */
#include "common/Utf8.h"

namespace kelvara {

std::size_t decodeUtf8At(std::string_view s, std::size_t pos, char32_t &codePoint)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // `pos` must be below s.size(), because the lead byte is read without a bounds check.
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused as a whole.
    if (pos + length > s.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
    // minimum 0x80. ED A0 80 gives the surrogate 0xD800. F4 90 80 80 gives 0x110000.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view bytes)
{
    // An empty text is valid.
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8At(bytes, pos, codePoint);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

void appendUtf8(std::string &out, char32_t codePoint)
{
    // The thresholds match the decoder's minimums, so each code point gets its shortest form.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

std::u32string decodeUtf8Lenient(std::string_view utf8)
{
    std::u32string out;
    // A code point never yields fewer than one byte, so the byte count is an upper bound on the
    // result.
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t codePoint = 0;
        std::size_t length = decodeUtf8At(utf8, pos, codePoint);
        if (length == 0) {
            // Stepping one byte lets the next byte start afresh. "\xC3A" gives U+FFFD then "A",
            // and a truncated E2 82 at the end gives two U+FFFD.
            length = 1;
            codePoint = 0xFFFD;
        }
        out += codePoint;
        pos += length;
    }
    return out;
}

std::string utf8ToAscii7(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (char32_t codePoint : decodeUtf8Lenient(utf8)) {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else {
            // Above U+FFFF a character takes two UTF-16 code units, a surrogate pair. A U+FFFD
            // that stands for a malformed byte gives one "?".
            out.append(codePoint > 0xFFFF ? 2 : 1, '?');
        }
    }
    return out;
}

} // namespace kelvara
