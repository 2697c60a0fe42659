/*
 * Checks UDPServerRead, which turns one received datagram into an optional reply. A discovery
 * request gets a discovery response built from the given MAC text and the address the callback
 * returns. A well-formed object that is not a discovery request gets a refusal. Anything that is
 * not a single valid JSON object with distinct member names gets no reply. The tests also pin down
 * when the address callback is called.
 */
#include "net/UDPServerRead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// The reply to a well-formed JSON object whose type member is absent, is not a string, or is not
// exactly DISCOVER_REQUEST.
const std::string kRefusal = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";
const std::string kResponse = R"({"type":"DISCOVER_RESPONSE","ip":"10.1.2.3","mac":"QWERTYUIOP"})";

struct Case {
    std::string name;
    std::string datagram;
    // std::nullopt means no datagram is sent back.
    std::optional<std::string> answer;
};

TEST(UDPServerRead, AnswersEachDatagramAsTheProtocolSays)
{
    // The cases run from accepted requests, through refused objects, to input that gets no reply
    // at all, such as empty or whitespace-only datagrams, trailing text, non-object values and
    // malformed UTF-8.
    const std::vector<Case> cases = {
        { "discovery request", R"({"type":"DISCOVER_REQUEST"})", kResponse },
        { "further members ignored", R"({"a":[1,{}],"type":"DISCOVER_REQUEST","b":"Žluťoučký kůň"})", kResponse },
        { "white space around", " \t{\"type\" : \"DISCOVER_REQUEST\"}\r\n", kResponse },
        // An object that names a member twice has no agreed meaning: it is no request at all.
        { "two types", R"({"type":"DISCOVER_REQUEST","type":"OK"})", std::nullopt },
        { "two of another member", R"({"type":"DISCOVER_REQUEST","a":{"b":1,"b":2}})", std::nullopt },
        { "lower case", R"({"type":"discover_request"})", kRefusal },
        { "mixed case", R"({"type":"Discover_Request"})", kRefusal },
        { "trailing space in type", R"({"type":"DISCOVER_REQUEST "})", kRefusal },
        { "no type", "{}", kRefusal },
        { "type is a name of the protocol", R"({"type":"DISCOVER_RESPONSE"})", kRefusal },
        { "type is a request", R"({"type":"PING"})", kRefusal },
        { "type is a number", R"({"type":21})", kRefusal },
        { "type is null", R"({"type":null})", kRefusal },
        { "type is true", R"({"type":true})", kRefusal },
        { "type is an array", R"({"type":["DISCOVER_REQUEST"]})", kRefusal },
        { "type is an object", R"({"type":{"type":"DISCOVER_REQUEST"}})", kRefusal },
        { "empty datagram", "", std::nullopt },
        { "only white space", " \r\n", std::nullopt },
        { "not JSON", "DISCOVER_REQUEST", std::nullopt },
        { "trailing characters", R"({"type":"DISCOVER_REQUEST"}x)", std::nullopt },
        { "two values", R"({"type":"DISCOVER_REQUEST"}{})", std::nullopt },
        { "array", R"([{"type":"DISCOVER_REQUEST"}])", std::nullopt },
        { "string", R"("DISCOVER_REQUEST")", std::nullopt },
        { "number", "42", std::nullopt },
        { "invalid UTF-8 in a member", "{\"type\":\"DISCOVER_REQUEST\",\"x\":\"\xff\"}", std::nullopt },
        { "overlong UTF-8 form", "{\"type\":\"DISCOVER_REQUEST\",\"x\":\"\xc0\xaf\"}", std::nullopt },
        { "cut UTF-8 sequence", "{\"type\":\"DISCOVER_REQUEST\",\"x\":\"\xc5\"}", std::nullopt },
    };
    for (const Case &c : cases) {
        // The case name goes into the failure message so that a failing case can be found among
        // the rest.
        EXPECT_EQ(UDPServerRead(c.datagram, "QWERTYUIOP", [] { return std::string("10.1.2.3"); }), c.answer) << c.name;
    }
}

TEST(UDPServerRead, AsksForTheAddressOnlyForADiscoveryRequest)
{
    int asked = 0;
    // Each call returns a new address, so the counter shows how many times the callback ran: zero
    // for PING, then once per discovery request.
    const auto address = [&] { return "198.51.100." + std::to_string(++asked); };
    EXPECT_EQ(UDPServerRead(R"({"type":"PING"})", "ABCDEFGHIJ", address), kRefusal);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(UDPServerRead(R"({"type":"DISCOVER_REQUEST"})", "ABCDEFGHIJ", address),
        R"({"type":"DISCOVER_RESPONSE","ip":"198.51.100.1","mac":"ABCDEFGHIJ"})");
    EXPECT_EQ(UDPServerRead(R"({"type":"DISCOVER_REQUEST"})", "ABCDEFGHIJ", address),
        R"({"type":"DISCOVER_RESPONSE","ip":"198.51.100.2","mac":"ABCDEFGHIJ"})");
}

TEST(UDPServerRead, SendsAnEmptyAddressWhenTheComputerHasNone)
{
    // An empty string from the callback goes into the ip member as it is.
    EXPECT_EQ(UDPServerRead(R"({"type":"DISCOVER_REQUEST"})", "ABCDEFGHIJ", [] { return std::string(); }),
        R"({"type":"DISCOVER_RESPONSE","ip":"","mac":"ABCDEFGHIJ"})");
}

} // namespace

} // namespace kelvara::sim
