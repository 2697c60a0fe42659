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

TEST(JsonParser, KeepsMembersInDocumentOrderWithDuplicates)
{
    const auto value = parseJson(R"({"type":"PING","b":[1,{"c":null}],"type":"STOP"})");
    ASSERT_TRUE(value.has_value());
    ASSERT_TRUE(value->isObject());
    ASSERT_EQ(value->size(), 3u);
    EXPECT_EQ(value->nameAt(0), "type");
    EXPECT_EQ(value->nameAt(1), "b");
    EXPECT_EQ(value->nameAt(2), "type");
    EXPECT_EQ(value->find("type")->text(), "PING");
    EXPECT_EQ(value->find("missing"), nullptr);
    EXPECT_EQ(toCompactText(*value), R"({"type":"PING","b":[1,{"c":null}],"type":"STOP"})");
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
