/*
 * Tests RequestGuard::check(), which gives nothing for headers it lets through and otherwise a
 * refusal with its reason, its HTTP status and the header as the log shows it. Each header is a
 * list of received values, so a test can leave one out or repeat it.
 */
#include "control/RequestGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

RequestHeaders withHost(std::vector<std::string> host)
{
    RequestHeaders headers;
    headers.host = std::move(host);
    return headers;
}

// On port 80 a browser leaves the port out of Host and Origin; elsewhere it names it.
TEST(RequestGuard, OnPort80TheAuthorityMayLeaveThePortOut)
{
    // No token is set up here, so requests pass without an Authorization header.
    const RequestGuard onEighty(80, std::nullopt);
    for (const char *host : { "127.0.0.1", "127.0.0.1:80", "localhost", "localhost:80" }) {
        EXPECT_FALSE(onEighty.check(withHost({ host }))) << host;
    }
    RequestHeaders origin = withHost({ "localhost" });
    origin.origin = { "http://localhost" };
    EXPECT_FALSE(onEighty.check(origin));
    origin.origin = { "http://localhost:8080" };
    // An Origin that names a port other than the guard's is refused even though the Host is
    // accepted.
    EXPECT_EQ(onEighty.check(origin)->reason, RefusalReason::Origin);

    const RequestGuard elsewhere(8080, std::nullopt);
    // On 8080 only an authority carrying port 8080 is accepted. A missing or other port, another
    // address, a trailing dot, IPv6 loopback, text after the port and an empty value each give 403
    // for Host.
    for (const char *host : { "127.0.0.1", "localhost", "127.0.0.1:80", "127.0.0.2:8080", "localhost.:8080",
             "[::1]:8080", "127.0.0.1:8080.evil.example", "" }) {
        const auto refusal = elsewhere.check(withHost({ host }));
        ASSERT_TRUE(refusal) << host;
        EXPECT_EQ(refusal->reason, RefusalReason::Host);
        EXPECT_EQ(refusal->status, 403);
    }
    origin.host = { "localhost:8080" };
    // The Origin that was refused on port 80 passes here because it names this guard's port.
    EXPECT_FALSE(elsewhere.check(origin)) << "the origin of the API on 8080";
}

// On an address beyond loopback the Host header may name any server, as callers there use names and
// forwarded ports of their own; it must still be there once, and the other checks stay.
TEST(RequestGuard, AnyNameTakesEveryHostButKeepsTheOtherChecks)
{
    const RequestGuard guard(8955, std::string("t0k3n"), HostRule::AnyName);
    const auto withToken = [](std::vector<std::string> host) {
        RequestHeaders headers = withHost(std::move(host));
        headers.authorization = { "Bearer t0k3n" };
        return headers;
    };
    for (const char *host : { "127.0.0.1:8955", "127.0.0.1:18001", "kelvara-d1:8955", "10.89.100.11:8955",
             "kelvara-d1.fleet.svc.cluster.local" }) {
        EXPECT_FALSE(guard.check(withToken({ host }))) << host;
        // The same host without the token is refused for the token, not for the host.
        EXPECT_EQ(guard.check(withHost({ host }))->reason, RefusalReason::Token) << host;
    }
    // No Host, or two of them, is still refused for Host, even with the token.
    EXPECT_EQ(guard.check(withToken({}))->reason, RefusalReason::Host);
    EXPECT_EQ(guard.check(withToken({ "a:1", "b:2" }))->reason, RefusalReason::Host);

    RequestHeaders fromPage = withToken({ "kelvara-d1:8955" });
    fromPage.origin = { "http://kelvara-d1:8955" };
    // An Origin is refused even when it names the host itself, and so is a cross-site fetchSite
    // when no Origin is given.
    EXPECT_EQ(guard.check(fromPage)->reason, RefusalReason::Origin);
    fromPage.origin.clear();
    fromPage.fetchSite = { "cross-site" };
    EXPECT_EQ(guard.check(fromPage)->reason, RefusalReason::Origin);

    RequestHeaders textBody = withToken({ "kelvara-d1:8955" });
    textBody.hasBody = true;
    textBody.contentType = { "text/plain" };
    EXPECT_EQ(guard.check(textBody)->reason, RefusalReason::ContentType);

    const RequestGuard onLoopback(8955, std::string("t0k3n"));
    // Without HostRule::AnyName, the name-based host is refused.
    EXPECT_EQ(onLoopback.check(withToken({ "kelvara-d1:8955" }))->reason, RefusalReason::Host)
        << "loopback keeps its own authority";
}

// What counts as a JSON body, and the log's view of what was sent instead.
TEST(RequestGuard, ABodyIsServedOnlyAsJson)
{
    const RequestGuard guard(8080, std::nullopt);
    // Each Content-Type list, with whether a body under it is served. Case, surrounding spaces and
    // parameters after ';' don't matter, but the media type must be exactly application/json and
    // must be given once.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        { { "application/json" }, true },
        { { "application/json; charset=utf-8" }, true },
        { { "Application/JSON;charset=UTF-8" }, true },
        { { " application/json " }, true },
        { {}, false },
        { { "text/plain" }, false },
        { { "application/jsonx" }, false },
        { { "application/json-patch+json" }, false },
        { { "multipart/form-data; boundary=application/json" }, false },
        { { "application/json", "text/plain" }, false },
    };
    for (const auto &[types, served] : cases) {
        RequestHeaders headers = withHost({ "localhost:8080" });
        headers.contentType = types;
        // Without a body the content type is not examined.
        EXPECT_FALSE(guard.check(headers)) << "no body, no question";
        headers.hasBody = true;
        const auto refusal = guard.check(headers);
        EXPECT_EQ(!refusal, served) << (types.empty() ? "none" : types.front());
        if (refusal) {
            EXPECT_EQ(refusal->reason, RefusalReason::ContentType);
            EXPECT_EQ(refusal->status, 415);
        }
    }
    RequestHeaders odd = withHost({ "localhost:8080" });
    odd.hasBody = true;
    odd.contentType = { std::string("text/plain\r\nX: \x01") + std::string(200, 'a') };
    const std::string shown = guard.check(odd)->shown;
    // CR, LF and the 0x01 byte each show as '?'.
    EXPECT_EQ(shown.rfind("Content-Type: text/plain??X: ?aaa", 0), 0u) << shown;
    // The 14-character prefix, the first 80 characters of the value and '...' make 97 in all.
    EXPECT_EQ(shown.size(), std::string("Content-Type: ").size() + 80 + 3) << "shortened with ...";
}

} // namespace

} // namespace kelvara::sim
