#include "window/LogMatcher.h"

#include <algorithm>
#include <utility>

namespace kelvara::sim {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsFolded(std::string_view haystack, std::string_view foldedNeedle)
{
    const auto found = std::search(haystack.begin(), haystack.end(), foldedNeedle.begin(), foldedNeedle.end(),
        [](char a, char b) { return lower(a) == b; });
    return found != haystack.end();
}

// A character that may continue an IPv4 address: one next to a match means the match is part of a
// longer address.
bool addressCharacter(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

bool containsAddress(std::string_view text, std::string_view address)
{
    for (std::size_t at = text.find(address); at != std::string_view::npos; at = text.find(address, at + 1)) {
        const std::size_t end = at + address.size();
        const bool startsAlone = at == 0 || !addressCharacter(text[at - 1]);
        // A dot right after it ends a sentence unless a digit follows ("127.0.0.1." is the address).
        const bool endsAlone = end == text.size() || !addressCharacter(text[end])
            || (text[end] == '.' && (end + 1 == text.size() || !addressCharacter(text[end + 1])));
        if (startsAlone && endsAlone) {
            return true;
        }
    }
    return false;
}

} // namespace

LogMatcher::LogMatcher(std::string text, std::string address)
    : m_text(std::move(text))
    , m_address(std::move(address))
{
    std::transform(m_text.begin(), m_text.end(), m_text.begin(), lower);
}

bool LogMatcher::matches(std::string_view entry) const
{
    return (m_text.empty() || containsFolded(entry, m_text))
        && (m_address.empty() || containsAddress(entry, m_address));
}

} // namespace kelvara::sim
