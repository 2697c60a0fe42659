#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// Why the control API refused a request before any route ran.
enum class RefusalReason {
    Host, // a Host header that names another server, or none
    Origin, // sent by a web page of another origin
    Token, // the control token missing or wrong
    ContentType, // a body not declared as JSON
};

// The headers of a request that decide whether it is served, each with every value it came with
// (a header sent twice is seen twice).
struct RequestHeaders {
    std::vector<std::string> host;
    std::vector<std::string> origin;
    std::vector<std::string> fetchSite; // Sec-Fetch-Site
    std::vector<std::string> authorization;
    std::vector<std::string> contentType;
    bool hasBody = false;
};

// A request refused: its status, the reason for its error body and, for the log, what the request
// carried (printable ASCII, shortened; never the token).
struct Refusal {
    RefusalReason reason;
    int status;
    std::string message;
    std::string shown;
};

// Which names a request's Host header may give.
enum class HostRule {
    OwnAuthority, // 127.0.0.1:PORT or localhost:PORT only: the API on loopback
    AnyName, // any one name: the API on another address, reached by a name or a forwarded port of
             // the caller's choosing, where the token that such an address requires keeps pages out
};

// Keeps web pages out of the control API. A page in the user's browser can send requests to
// 127.0.0.1 (a POST with a text body needs no permission), and a site whose name turns to
// 127.0.0.1 (DNS rebinding) can read the answers. So only requests for this API's own authority
// are served, none that a page of another origin sent, a body only when declared as JSON (which a
// browser sends to another origin only after asking, and that question is refused), and with a
// token only requests that carry it.
//
// Thread contract: immutable; any thread.
class RequestGuard
{
public:
    // The guard for the API on 127.0.0.1:`port`; with `token`, every request must carry
    // "Authorization: Bearer TOKEN". `hostRule` AnyName still asks for exactly one Host header.
    RequestGuard(std::uint16_t port, std::optional<std::string> token, HostRule hostRule = HostRule::OwnAuthority);

    // The first reason to refuse `headers`, checked in the order Host, origin, token, body type;
    // none when the request is served.
    std::optional<Refusal> check(const RequestHeaders &headers) const;

private:
    std::optional<Refusal> checkHost(const RequestHeaders &headers) const;
    std::optional<Refusal> checkOrigin(const RequestHeaders &headers) const;
    std::optional<Refusal> checkToken(const RequestHeaders &headers) const;
    static std::optional<Refusal> checkContentType(const RequestHeaders &headers);

    // "127.0.0.1:PORT" and "localhost:PORT", and both without the port when it is 80.
    std::vector<std::string> m_authorities;
    // "http://127.0.0.1:PORT" and "http://localhost:PORT" (without ":80" on port 80).
    std::vector<std::string> m_origins;
    std::optional<std::string> m_token;
    HostRule m_hostRule;
};

} // namespace kelvara::sim
