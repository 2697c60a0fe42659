#pragma once

#include <string>
#include <string_view>

namespace kelvara::demo {

// Text conversions at the library boundary, where texts are 8-bit in the system's ANSI code page
// (Windows-1250 when the system has none) and the program's own texts are UTF-8 or UTF-16.

std::string ansiToUtf8(std::string_view ansi);

// Characters that the code page cannot hold become "?".
std::string utf8ToAnsi(std::string_view utf8);

// A NUL-terminated 8-bit text from the library; a null pointer reads as empty text.
std::string libraryTextToUtf8(const char *ansi);

// A lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view utf16);

} // namespace kelvara::demo
