#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The length in bytes of the well-formed UTF-8 sequence at `pos` (with its code point), or 0 when the
// bytes there are not one.
std::size_t decodeUtf8At(std::string_view bytes, std::size_t pos, char32_t &codePoint);

// The code points of `utf8`; each byte that is not part of a well-formed sequence gives U+FFFD.
std::u32string decodeUtf8Lenient(std::string_view utf8);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string &out, char32_t codePoint);

// The reply encoding of the TCP protocol: every UTF-16 code unit up to 0x7F becomes that byte,
// every other one becomes "?", so a character outside the Basic Multilingual Plane gives "??".
// `utf8` is expected to be well-formed; a malformed byte counts as one character.
std::string utf8ToAscii7(std::string_view utf8);

} // namespace kelvara
