#pragma once

#include <string>
#include <string_view>

namespace kelvara {

// The single-byte code page that stands for the host's ANSI code page (Central European, the code
// page of Czech Windows). Every byte decodes to exactly one character; the five bytes that the code
// page leaves undefined decode to the control character of the same value, as Windows does.
std::string windows1250ToUtf8(std::string_view bytes);

// The reverse: each character that the code page holds becomes its byte, every other character
// (and every malformed UTF-8 byte) becomes "?".
std::string utf8ToWindows1250(std::string_view utf8);

} // namespace kelvara
