#pragma once

#include <string>
#include <string_view>

namespace kelvara::demo {

// Patterns (POSIX extended regular expressions) for the loader's messages on Linux.

// `text` with every character that a pattern would read as an operator escaped.
inline std::string literalPattern(std::string_view text)
{
    std::string pattern;
    for (const char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern;
}

// The message for a failure that the dynamic linker reports: the code line, the linker's own
// text (given as a pattern), ". " and `name`. The linker sets no error code of its own, so the
// code is whatever errno holds and any number is taken.
inline std::string linkerFailurePattern(const std::string &linkerTextPattern, std::string_view name)
{
    return "System Error\\.  Code: [0-9]+\\.\r\n" + linkerTextPattern + "\\. " + literalPattern(name);
}

// The dynamic linker's text for a library file that it cannot find.
inline std::string notFoundPattern(std::string_view fileName)
{
    return literalPattern(fileName) + ": cannot open shared object file: No such file or directory";
}

// The dynamic linker's text for an export that a library in any folder lacks.
inline std::string undefinedSymbolPattern(std::string_view fileName, std::string_view symbol)
{
    return ".*/" + literalPattern(fileName) + ": undefined symbol: " + literalPattern(symbol);
}

} // namespace kelvara::demo
