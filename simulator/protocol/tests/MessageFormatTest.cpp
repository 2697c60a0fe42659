/*
 * Pins down the protocol's reading rules: how a request's "type" becomes a message type, how
 * members are read as text or 32-bit integers, how raw bytes are framed into exactly one JSON
 * object, and how replies are encoded. Each test runs a table of inputs through the function under
 * test and tags each failed expectation with its input, so a new rule usually means one new table
 * row. Requests are decoded one byte per Windows-1250 character, while replies are written in
 * seven bits with a question mark for each UTF-16 unit beyond that.
 */
#include "protocol/MemberReader.h"
#include "protocol/MessageFormatError.h"
#include "protocol/MessageType.h"
#include "protocol/RequestFraming.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

TEST(MessageType, EveryNameMapsToItsWireValue)
{
    // A name's position in this table is its wire value, so a new type has to be appended just
    // before mtUnknown; inserting it anywhere else shifts every later value and fails the checks
    // below.
    const std::vector<std::pair<std::string, int>> names
        = { { "OK", 0 }, { "NOK", 1 }, { "PATIENTLIST", 2 }, { "PATIENTHASH", 3 }, { "GETSTATE", 4 }, { "STATE", 5 },
              { "REGISTER", 6 }, { "UNREGISTER", 7 }, { "PING", 8 }, { "SETQUEUES", 9 }, { "GETPATIENTS", 10 },
              { "GETCONFIGFILE", 11 }, { "SETCONFIGFILE", 12 }, { "UPDATEPATIENT", 13 }, { "NEWPATIENT", 14 },
              { "STOP", 15 }, { "ENDSTOP", 16 }, { "LOG", 17 }, { "GETPICTURE", 18 }, { "PICTURE", 19 },
              { "CONFIGFILE", 20 }, { "DISCOVER_REQUEST", 21 }, { "DISCOVER_RESPONSE", 22 } };
    // mtUnknown equals the number of named types, so a type added to the enum but not to this
    // table fails here.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(mtUnknown));
    for (const auto &[name, value] : names) {
        EXPECT_EQ(static_cast<int>(ParseMessageType(testing::parseJsonOrThrow(R"({"type":")" + name + R"("})"))), value)
            << name;
    }
    EXPECT_EQ(static_cast<int>(mtUnknown), 23);
}

TEST(MessageType, TypesThatAreNoNameGiveUnknown)
{
    // Names match only as exact, case-sensitive strings, and the key must be exactly "type"; a
    // missing member or any scalar that is not such a string gives mtUnknown instead of an error.
    const std::vector<std::string> messages = {
        R"({})",
        R"({"foo":1})",
        R"({"type":"ping"})",
        R"({"type":"Ping"})",
        R"({"type":" PING"})",
        R"({"type":""})",
        R"({"type":5})",
        R"({"type":null})",
        R"({"type":true})",
        R"({"type":false})",
        R"({"Type":"PING"})",
    };
    for (const auto &message : messages) {
        EXPECT_EQ(ParseMessageType(testing::parseJsonOrThrow(message)), mtUnknown) << message;
    }
}

TEST(MessageType, ObjectOrArrayTypeFails)
{
    // Only an array or an object as the type is treated as malformed and raises
    // MessageFormatError.
    for (const char *message : { R"({"type":["PING"]})", R"({"type":{}})", R"({"type":[]})" }) {
        EXPECT_THROW(ParseMessageType(testing::parseJsonOrThrow(message)), MessageFormatError) << message;
    }
}

// Of an object built with two "type" members (a request that names one twice is refused before it
// is read), the first counts.
TEST(MessageType, TheFirstOfTwoTypeMembersCounts)
{
    // The object is built by hand because decodeRequest refuses duplicate members; the first value
    // decides even when it is an unknown name or an array that throws.
    const auto twice = [](JsonValue first) {
        JsonValue object = JsonValue::object();
        object.add("type", std::move(first)).add("type", JsonValue::string("PING"));
        return object;
    };
    EXPECT_EQ(ParseMessageType(twice(JsonValue::string("STOP"))), mtStop);
    EXPECT_EQ(ParseMessageType(twice(JsonValue::string("nothing"))), mtUnknown);
    EXPECT_THROW(ParseMessageType(twice(JsonValue::array())), MessageFormatError);
}

struct ReadCase {
    const char *value; // JSON text of the member "m"
    std::optional<std::string> text;
    std::optional<std::int32_t> integer;
};

TEST(MemberReader, ReadsEveryKindByTheRules)
{
    // Text reading takes any scalar, writing numbers and booleans as sent and null as empty.
    // Integer reading takes a string or number only as an optional minus and decimal digits
    // fitting int32, so "007" gives 7 and "2147483648", one past the maximum, fails, as do a plus,
    // spaces, hex, fractions and exponents. Booleans read as 1 and 0; arrays and objects fail both
    // readers.
    const std::vector<ReadCase> cases = {
        { R"("abc")", "abc", std::nullopt },
        { R"("8000")", "8000", 8000 },
        { R"("-12")", "-12", -12 },
        { R"("007")", "007", 7 },
        { R"("2147483647")", "2147483647", 2147483647 },
        { R"("-2147483648")", "-2147483648", INT32_MIN },
        { R"("2147483648")", "2147483648", std::nullopt },
        { R"("+5")", "+5", std::nullopt },
        { R"(" 5")", " 5", std::nullopt },
        { R"("5 ")", "5 ", std::nullopt },
        { R"("0x10")", "0x10", std::nullopt },
        { R"("")", "", std::nullopt },
        { R"("-")", "-", std::nullopt },
        { "8000", "8000", 8000 },
        { "-1", "-1", -1 },
        { "8000.0", "8000.0", std::nullopt },
        { "5e0", "5e0", std::nullopt },
        { "5E0", "5E0", std::nullopt },
        { "70000", "70000", 70000 },
        { "4294967296", "4294967296", std::nullopt },
        { "true", "true", 1 },
        { "false", "false", 0 },
        { "null", "", std::nullopt },
        { "[]", std::nullopt, std::nullopt },
        { "[1]", std::nullopt, std::nullopt },
        { "{}", std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        // Each case is wrapped as {"m":value}, so the one table drives both readers.
        const JsonValue object = testing::parseJsonOrThrow(std::string(R"({"m":)") + c.value + "}");
        if (c.text) {
            EXPECT_EQ(readTextMember(object, "m"), *c.text) << c.value;
        } else {
            EXPECT_THROW(readTextMember(object, "m"), MessageFormatError) << c.value;
        }
        if (c.integer) {
            EXPECT_EQ(readIntegerMember(object, "m"), *c.integer) << c.value;
        } else {
            EXPECT_THROW(readIntegerMember(object, "m"), MessageFormatError) << c.value;
        }
    }
}

TEST(MemberReader, MissingMemberFailsAndNamesAreExact)
{
    JsonValue object = JsonValue::object();
    // The members differ only in case or repeat a name: lookup is case-sensitive and stops at the
    // first match, so "port" gives 2 from the string member, not 3.
    object.add("Port", JsonValue::number("1")).add("port", JsonValue::string("2")).add("port", JsonValue::number("3"));
    EXPECT_THROW(readTextMember(object, "missing"), MessageFormatError);
    EXPECT_THROW(readIntegerMember(object, "PORT"), MessageFormatError);
    EXPECT_EQ(readIntegerMember(object, "Port"), 1);
    EXPECT_EQ(readIntegerMember(object, "port"), 2) << "the first of two members counts";
}

struct DecodeCase {
    std::string bytes;
    bool valid; // a value that is an object
};

TEST(RequestFraming, AcceptsExactlyOneObjectWithWhiteSpaceAround)
{
    // Space, tab, CR and LF may surround the object, while a form feed, a NUL byte anywhere,
    // trailing text, a second value, duplicate keys at any depth and any non-object value make the
    // request invalid.
    const std::vector<DecodeCase> cases = {
        { "{\"type\":\"PING\"}\r\n", true },
        { "{\"type\":\"PING\"}", true },
        { " \t\r\n{\"type\":\"PING\"} \t\r\n", true },
        { "{\"type\":\"PING\"}x\n", false },
        { "{\"type\":\"PING\",\"type\":\"STOP\"}\r\n", false },
        { "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"id\":3}}\r\n", false },
        { "{\"type\":\"PING\"} {}\n", false },
        { "{\"type\":\"PING\"},\n", false },
        { "[{\"type\":\"PING\"}]\n", false },
        { "\"PING\"\n", false },
        { "5\n", false },
        { "null", false },
        { "", false },
        { "\n", false },
        { "{\"type\":\"PING\"", false },
        { std::string("{\"type\":\"PI\0NG\"}", 16), false },
        { std::string("{}\0", 3), false },
        { "\f{}", false },
    };
    for (const auto &c : cases) {
        // Either failure shape passes the check: no value at all, or a value that is not an
        // object.
        const auto value = decodeRequest(c.bytes);
        EXPECT_EQ(value.has_value() && value->isObject(), c.valid) << c.bytes;
    }
}

TEST(RequestFraming, DecodesEveryByteAsOneWindows1250Character)
{
    // Each input byte becomes one character stored as UTF-8, so this three-byte name comes back as
    // five bytes.
    const auto value = decodeRequest("{\"name\":\"\xE8\x65\x9E\"}");
    ASSERT_TRUE(value && value->isObject());
    EXPECT_EQ(value->find("name")->text(),
        "\xC4\x8D"
        "e\xC5\xBE"); // "čež"
    // UTF-8 input arrives as two characters per accented letter.
    const auto utf8 = decodeRequest("{\"name\":\"\xC3\xA9\"}");
    ASSERT_TRUE(utf8);
    // Two input bytes give two characters and so four bytes of UTF-8.
    EXPECT_EQ(utf8->find("name")->text(), "\xC4\x82\xC2\xA9"); // "Ă©"
}

// A request cut short is told apart from one that no more bytes could mend.
TEST(RequestFraming, TellsATextCutShortFromAMalformedOne)
{
    struct Case {
        std::string bytes;
        bool cutShort;
    };
    // true means more bytes could still complete a valid object: the text stops inside a string,
    // escape, literal or number, after a comma, or holds only white space. An unexpected
    // character, an extra closing brace, a single quote or a NUL cannot be mended.
    const std::vector<Case> cases = {
        { R"({"type":"GET)", true },
        { R"({"type":)", true },
        { R"({"type":"PING")", true },
        { R"({"type":"PING",)", true },
        { R"({"n":tr)", true },
        { R"({"n":1.)", true },
        { R"({"s":"\u00)", true },
        { R"({"s":"x\)", true },
        { "{\"name\":\"\xE8", true }, // Windows-1250, cut inside the text
        { "  ", true },
        { "{\"type\":\r", true },
        { R"({"a":1x)", false },
        { R"({"a":1}})", false },
        { R"({'a')", false },
        { "not json", false },
        { std::string("{\"a\"\0", 5), false },
    };
    for (const auto &c : cases) {
        // Every case must also fail to decode, so stopsInsideJson is only asked about requests
        // already refused.
        EXPECT_FALSE(decodeRequest(c.bytes)) << c.bytes;
        EXPECT_EQ(stopsInsideJson(c.bytes), c.cutShort) << c.bytes;
    }
}

TEST(RequestFraming, CutsAfterTheFirstLineFeed)
{
    struct Case {
        std::string receipt, request, rest;
    };
    // The request is everything up to and including the first LF, or the whole receipt when there
    // is none; the bytes after it stay in rest, so each request keeps its own line.
    const std::vector<Case> cases = {
        { "{}", "{}", "" },
        { "{}\n", "{}\n", "" },
        { "{}\r\n", "{}\r\n", "" },
        { "{\"a\":1}\n{\"b\":2}\n", "{\"a\":1}\n", "{\"b\":2}\n" },
        { "\n{}", "\n", "{}" },
        { "a\nb\nc", "a\n", "b\nc" },
    };
    for (const auto &c : cases) {
        const auto framed = cutRequest(c.receipt);
        EXPECT_EQ(framed.request, c.request) << c.receipt;
        EXPECT_EQ(framed.rest, c.rest) << c.receipt;
    }
}

TEST(Replies, EncodingEscapesWhatJsonRequiresAndSendsSevenBits)
{
    // Backslash, quote, newline and tab are escaped while the slash stays bare, and every
    // non-ASCII character is replaced by question marks, keeping the reply seven-bit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "a\\b", R"({"v":"a\\b"})" }, { "say \"hi\"", R"({"v":"say \"hi\""})" }, { "a/b", R"({"v":"a/b"})" },
        { "line\nnext\ttab", R"({"v":"line\nnext\ttab"})" }, { "\xC3\xA9", R"({"v":"?"})" }, // é: one UTF-16 unit
        { "P\xC5\x99\xC3\xAD"
          "jmen\xC3\xAD",
            R"({"v":"P??jmen?"})" },
        { "\xF0\x9F\x98\x80", R"({"v":"??"})" }, // outside the BMP: two units
    };
    for (const auto &[text, wire] : cases) {
        JsonValue reply = JsonValue::object();
        reply.add("v", JsonValue::string(text));
        EXPECT_EQ(encodeReply(reply), wire) << text;
    }
    JsonValue numbers = JsonValue::object();
    // A number built from text keeps its spelling, so "5.0" goes out as 5.0 rather than 5.
    numbers.add("n", JsonValue::number(std::int64_t{ -5 })).add("t", JsonValue::number("5.0"));
    numbers.add("a", JsonValue::array().append(JsonValue::boolean(true)).append(JsonValue::null()));
    EXPECT_EQ(encodeReply(numbers), R"({"n":-5,"t":5.0,"a":[true,null]})");
}

} // namespace

} // namespace kelvara::sim
