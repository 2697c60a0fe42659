/*
 * Decides from a request's headers alone whether the control API serves it. The constructor fixes
 * the Host authorities and Origins accepted for the port. check() runs four checks in order and
 * returns the first refusal: a request with a bad Host and a bad token is reported for its Host.
 * Each refusal carries a status (403, 401 or 415), a message for the client and a shown text for
 * the log. The shown text quotes headers through shown() and never the token.
 */
#include "control/RequestGuard.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kelvara::sim {

namespace {

// The longest value that a log line quotes.
constexpr std::size_t kShownLength = 80;

std::string lowered(std::string_view text)
{
    // Only ASCII letters are folded, whatever the locale.
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

// A header value as a log line may quote it: sent by anyone, so one line of printable ASCII.
std::string shown(std::string_view name, std::string_view value)
{
    std::string text(name);
    text += ": ";
    // Bytes outside printable ASCII, CR and LF among them, become '?', so a value cannot start a
    // new log line. A 100-byte value shows 80 characters, then "...".
    for (const char c : value.substr(0, kShownLength)) {
        text += c >= ' ' && c <= '~' ? c : '?';
    }
    if (value.size() > kShownLength) {
        text += "...";
    }
    return text;
}

bool contains(const std::vector<std::string> &values, const std::string &value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Every byte of the expected token is compared, whatever the given one holds, so that the time a
// check takes tells nothing of how much of a guess was right.
bool sameToken(std::string_view given, std::string_view expected)
{
    // A length mismatch sets difference at the start, but the loop still runs over all of
    // expected, padding a shorter given with zero bytes.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto theirs = static_cast<unsigned char>(i < given.size() ? given[i] : '\0');
        difference |= static_cast<unsigned char>(expected[i]) ^ theirs;
    }
    return difference == 0;
}

// The media type of a Content-Type value, without its parameters, in lower case.
std::string mediaType(std::string_view value)
{
    // " Application/JSON ; charset=utf-8" becomes "application/json". An all-blank value gives an
    // empty string, which never matches.
    value = value.substr(0, value.find(';'));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string_view::npos ? std::string() : lowered(value.substr(first, last - first + 1));
}

} // namespace

RequestGuard::RequestGuard(std::uint16_t port, std::optional<std::string> token, HostRule hostRule)
    : m_token(std::move(token))
    , m_hostRule(hostRule)
{
    for (const char *host : { "127.0.0.1", "localhost" }) {
        const std::string authority = std::string(host) + ":" + std::to_string(port);
        m_authorities.push_back(authority);
        // A browser leaves the scheme's own port out of an origin, and may leave it out of Host.
        if (port == 80) {
            m_authorities.emplace_back(host);
            m_origins.push_back(std::string("http://") + host);
        } else {
            m_origins.push_back("http://" + authority);
        }
    }
}

std::optional<Refusal> RequestGuard::check(const RequestHeaders &headers) const
{
    if (auto refusal = checkHost(headers)) {
        return refusal;
    }
    if (auto refusal = checkOrigin(headers)) {
        return refusal;
    }
    if (auto refusal = checkToken(headers)) {
        return refusal;
    }
    return checkContentType(headers);
}

std::optional<Refusal> RequestGuard::checkHost(const RequestHeaders &headers) const
{
    // An empty list means no Host header was sent; even AnyName needs exactly one.
    if (headers.host.empty()) {
        return Refusal{ RefusalReason::Host, 403, "the request has no Host header", "no Host header" };
    }
    if (headers.host.size() > 1) {
        // The log shows the first two values.
        return Refusal{ RefusalReason::Host, 403, "the request has more than one Host header",
            shown("Host", headers.host[0] + ", " + headers.host[1]) };
    }
    // The whole value is compared without case, port included: "LocalHost:8080" matches on port
    // 8080, and a bare "localhost" only on port 80.
    if (m_hostRule == HostRule::AnyName || contains(m_authorities, lowered(headers.host.front()))) {
        return std::nullopt;
    }
    return Refusal{ RefusalReason::Host, 403,
        "the Host header names another server; only " + m_authorities[0] + " and " + m_authorities[1] + " are served",
        shown("Host", headers.host.front()) };
}

std::optional<Refusal> RequestGuard::checkOrigin(const RequestHeaders &headers) const
{
    // Every Origin value must be one of ours; a request without Origin passes this loop.
    for (const std::string &origin : headers.origin) {
        if (!contains(m_origins, lowered(origin))) {
            return Refusal{ RefusalReason::Origin, 403,
                "requests from web pages of another origin are refused; only " + m_origins[0] + " and " + m_origins[1]
                    + " may call this API",
                shown("Origin", origin) };
        }
    }
    // A browser marks what it sends on a page's behalf, also where it sends no Origin (a GET).
    for (const std::string &site : headers.fetchSite) {
        const std::string value = lowered(site);
        // Fetch Metadata's "none" marks a request the user started, such as a typed address;
        // "same-site" and "cross-site" are refused.
        if (value != "same-origin" && value != "none") {
            return Refusal{ RefusalReason::Origin, 403, "requests that a browser sends for another site are refused",
                shown("Sec-Fetch-Site", site) };
        }
    }
    return std::nullopt;
}

std::optional<Refusal> RequestGuard::checkToken(const RequestHeaders &headers) const
{
    // Without a configured token, every request passes this check.
    if (!m_token) {
        return std::nullopt;
    }
    if (headers.authorization.empty()) {
        return Refusal{ RefusalReason::Token, 401, "the request needs the header \"Authorization: Bearer TOKEN\"",
            "no Authorization header" };
    }
    // Two or more Authorization headers fall through to the wrong-token refusal.
    if (headers.authorization.size() == 1) {
        const std::string_view value = headers.authorization.front();
        const std::size_t space = value.find(' ');
        // The scheme is matched without case, and spaces after it are skipped. min() turns an
        // all-space remainder into an empty token rather than npos.
        if (space != std::string_view::npos && lowered(value.substr(0, space)) == "bearer") {
            const std::string_view given = value.substr(std::min(value.find_first_not_of(' ', space), value.size()));
            if (sameToken(given, *m_token)) {
                return std::nullopt;
            }
        }
    }
    // A malformed header and a wrong token get the same answer.
    return Refusal{ RefusalReason::Token, 401, "the control token is wrong", "a wrong token" };
}

std::optional<Refusal> RequestGuard::checkContentType(const RequestHeaders &headers)
{
    // A body needs exactly one Content-Type whose media type is application/json, parameters
    // allowed. A request without a body passes whatever it declares.
    if (!headers.hasBody
        || (headers.contentType.size() == 1 && mediaType(headers.contentType.front()) == "application/json")) {
        return std::nullopt;
    }
    return Refusal{ RefusalReason::ContentType, 415,
        "a request body must be JSON, sent with \"Content-Type: application/json\"",
        headers.contentType.empty() ? "no Content-Type header" : shown("Content-Type", headers.contentType.front()) };
}

} // namespace kelvara::sim
