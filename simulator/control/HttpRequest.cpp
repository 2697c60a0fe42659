/*
 * Looks up header fields by name in any ASCII case and query parameters by exact name, each by a
 * linear scan in the order they were sent.
 */
#include "control/HttpRequest.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

char lower(char c)
{
    // Only A to Z are folded, without any locale; bytes outside ASCII compare as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    // The size test comes first, so std::equal never reads past the end of b.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string> HttpRequest::headerValues(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto &[field, value] : headers) {
        if (equalIgnoringCase(field, name)) {
            values.push_back(value);
        }
    }
    return values;
}

bool HttpRequest::hasHeader(std::string_view name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [name](const auto &header) { return equalIgnoringCase(header.first, name); });
}

std::optional<std::string> HttpRequest::parameter(std::string_view name) const
{
    for (const auto &[key, value] : query) {
        // The match is case-sensitive. A repeated name yields its first value, and a name sent
        // without "=" yields an empty string.
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace kelvara::sim
