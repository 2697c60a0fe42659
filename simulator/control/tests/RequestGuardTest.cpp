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
    const RequestGuard onEighty(80, std::nullopt);
    for (const char *host : { "127.0.0.1", "127.0.0.1:80", "localhost", "localhost:80" }) {
        EXPECT_FALSE(onEighty.check(withHost({ host }))) << host;
    }
    RequestHeaders origin = withHost({ "localhost" });
    origin.origin = { "http://localhost" };
    EXPECT_FALSE(onEighty.check(origin));
    origin.origin = { "http://localhost:8080" };
    EXPECT_EQ(onEighty.check(origin)->reason, RefusalReason::Origin);

    const RequestGuard elsewhere(8080, std::nullopt);
    for (const char *host : { "127.0.0.1", "localhost", "127.0.0.1:80", "127.0.0.2:8080", "localhost.:8080",
             "[::1]:8080", "127.0.0.1:8080.evil.example", "" }) {
        const auto refusal = elsewhere.check(withHost({ host }));
        ASSERT_TRUE(refusal) << host;
        EXPECT_EQ(refusal->reason, RefusalReason::Host);
        EXPECT_EQ(refusal->status, 403);
    }
    origin.host = { "localhost:8080" };
    EXPECT_FALSE(elsewhere.check(origin)) << "the origin of the API on 8080";
}

// What counts as a JSON body, and the log's view of what was sent instead.
TEST(RequestGuard, ABodyIsServedOnlyAsJson)
{
    const RequestGuard guard(8080, std::nullopt);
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
    EXPECT_EQ(shown.rfind("Content-Type: text/plain??X: ?aaa", 0), 0u) << shown;
    EXPECT_EQ(shown.size(), std::string("Content-Type: ").size() + 80 + 3) << "shortened with ...";
}

} // namespace

} // namespace kelvara::sim
