#include "common/JsonParser.h"
#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvara {

namespace {

struct AcceptanceCase {
    std::string text;
    bool accepted;
};

void PrintTo(const AcceptanceCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.text);
}

class JsonAcceptance : public ::testing::TestWithParam<AcceptanceCase>
{
};

TEST_P(JsonAcceptance, AcceptsExactlyOneValueSurroundedByWhiteSpace)
{
    const auto &c = GetParam();
    EXPECT_EQ(parseJson(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonAcceptance,
    ::testing::Values(AcceptanceCase{ R"({"type":"PING"})", true }, AcceptanceCase{ "{\"type\":\"PING\"}\r\n", true },
        AcceptanceCase{ " \t\r\n{}\t ", true }, AcceptanceCase{ "[1,2]", true }, AcceptanceCase{ R"("bare")", true },
        AcceptanceCase{ "5", true }, AcceptanceCase{ "", false }, AcceptanceCase{ "   \r\n", false },
        AcceptanceCase{ R"({"type":"PING"}x)", false }, AcceptanceCase{ R"({"type":"PING"} {})", false },
        AcceptanceCase{ R"({"type":"PING")", false }, AcceptanceCase{ "{\"a\":1}\f", false },
        AcceptanceCase{ std::string("{\"a\":\"x\0y\"}", 11), false }, AcceptanceCase{ std::string("{}\0", 3), false },
        AcceptanceCase{ "{'a':1}", false }, AcceptanceCase{ "[1,]", false }, AcceptanceCase{ "01", false },
        AcceptanceCase{ "\xEF\xBB\xBF{}", false }));

TEST(JsonParser, KeepsMembersInDocumentOrder)
{
    const auto value = parseJson(R"({"type":"PING","b":[1,{"c":null}],"a":"STOP"})");
    ASSERT_TRUE(value.has_value());
    ASSERT_TRUE(value->isObject());
    ASSERT_EQ(value->size(), 3u);
    EXPECT_EQ(value->nameAt(0), "type");
    EXPECT_EQ(value->nameAt(1), "b");
    EXPECT_EQ(value->nameAt(2), "a");
    EXPECT_EQ(value->find("type")->text(), "PING");
    EXPECT_EQ(value->find("missing"), nullptr);
    EXPECT_EQ(toCompactText(*value), R"({"type":"PING","b":[1,{"c":null}],"a":"STOP"})");
}

// An object that names a member twice has no agreed meaning: it is refused wherever it stands, with
// the name and the object's place, and only once the rest of the text proved to be JSON.
TEST(JsonParser, RefusesAnObjectThatRepeatsAMemberName)
{
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        { R"({"type":"UPDATEPATIENT","patient":{"id":2,"id":3}})", R"(repeated member "id" in /patient)" },
        { R"({"type":"PING","type":"STOP"})", R"(repeated member "type")" },
        { R"({"patients":[{"id":1},{"id":2,"state":"a","state":"b"}]})", R"(repeated member "state" in /patients/1)" },
        { R"([[{"a/b~":{"x":1,"x":1}}]])", R"(repeated member "x" in /0/0/a~1b~0)" },
        { R"({"a":1,"b":{"a":2},"a":3,"b":4})", R"(repeated member "a")" },
    };
    for (const auto &c : cases) {
        JsonParseError error;
        EXPECT_FALSE(parseJson(c.text, error).has_value()) << c.text;
        EXPECT_TRUE(error.repeatedMember) << c.text;
        EXPECT_EQ(error.reason, c.reason) << c.text;
        EXPECT_FALSE(parseJson(c.text).has_value()) << c.text;
    }
    // A syntax fault after the repeat is the text's fault: it is not read to its end.
    JsonParseError error;
    EXPECT_FALSE(parseJson(R"({"a":1,"a":2)", error).has_value());
    EXPECT_FALSE(error.repeatedMember);
    // The same name in different objects is no repeat.
    EXPECT_TRUE(parseJson(R"({"id":1,"patient":{"id":2},"list":[{"id":3},{"id":4}]})").has_value());
}

// A large object is searched through a set, and still finds a repeat among its last members.
TEST(JsonParser, FindsARepeatInALargeObject)
{
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) {
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    EXPECT_TRUE(parseJson(text + "\"last\":0}").has_value());
    JsonParseError error;
    EXPECT_FALSE(parseJson(text + "\"m19999\":0}", error).has_value());
    EXPECT_EQ(error.reason, R"(repeated member "m19999")");
}

TEST(JsonParser, KeepsTheTextOfNumbers)
{
    const auto value = parseJson(R"([8000, 8000.0, 5e0, -12, 1.5E+3, 18446744073709551616])");
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->size(), 6u);
    EXPECT_EQ(value->at(0).text(), "8000");
    EXPECT_EQ(value->at(1).text(), "8000.0");
    EXPECT_EQ(value->at(2).text(), "5e0");
    EXPECT_EQ(value->at(3).text(), "-12");
    EXPECT_EQ(value->at(4).text(), "1.5E+3");
    EXPECT_EQ(value->at(5).text(), "18446744073709551616");
    for (std::size_t i = 0; i < value->size(); ++i) {
        EXPECT_TRUE(value->at(i).isNumber());
    }
}

TEST(JsonParser, DecodesEscapesIntoUtf8)
{
    const auto value = parseJson(R"(["a\"b\\c\/d\n", "\u00e1\ud83d\ude00"])");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->at(0).text(), "a\"b\\c/d\n");
    EXPECT_EQ(value->at(1).text(), "\xC3\xA1\xF0\x9F\x98\x80");
}

TEST(JsonParser, SurvivesDeepNesting)
{
    constexpr int kDepth = 20000;
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    const auto parsedArrays = parseJson(arrays);
    ASSERT_TRUE(parsedArrays.has_value());
    EXPECT_TRUE(parsedArrays->isArray());

    std::string objects;
    for (int i = 0; i < kDepth; ++i) {
        objects += R"({"a":)";
    }
    objects += "1" + std::string(kDepth, '}');
    const auto parsedObjects = parseJson(objects);
    ASSERT_TRUE(parsedObjects.has_value());
    EXPECT_EQ(toCompactText(*parsedObjects), objects);

    EXPECT_FALSE(parseJson(std::string(kDepth, '[')).has_value());
}

// A text as deep as a megabyte allows (a control API body, a patient list file) is read, written
// and freed without running out of stack.
TEST(JsonParser, ValuesDeeperThanAStackAllowsAreWrittenAndFreed)
{
    constexpr int kDepth = 1 << 20;
    const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    auto parsed = parseJson(arrays);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(toCompactText(*parsed), arrays);
    JsonValue moved = std::move(*parsed);
    parsed.reset();
    EXPECT_TRUE(moved.isArray());
}

} // namespace

} // namespace kelvara
