/*
 * Tests toCompactText for insertion order without white space and for the exact escaping of
 * strings as values and as member names. It also round-trips pseudo-random strings through
 * parseJson and checks the scalar forms. A last test shows how JsonValue::find treats a name
 * repeated in an object built by hand.
 */
#include "common/JsonWriter.h"

#include "common/JsonParser.h"
#include "common/Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace kelvara {

namespace {

TEST(JsonWriter, WritesMembersInInsertionOrderWithoutWhiteSpace)
{
    JsonValue reply = JsonValue::object();
    // add returns the object, so members chain, and they are written in the order of the calls.
    reply.add("type", JsonValue::string("NOK"))
        .add("message", JsonValue::string("Neplatny pozadavek"))
        .add("code", JsonValue::string("3"));
    EXPECT_EQ(toCompactText(reply), R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})");
    // Empty containers come out as their two brackets.
    EXPECT_EQ(toCompactText(JsonValue::object()), "{}");
    EXPECT_EQ(toCompactText(JsonValue::array()), "[]");
}

struct EscapeCase {
    std::string text;
    std::string written;
};

// gtest uses this to print a case, so a failure shows the input text.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << ::testing::PrintToString(c.text);
}

class JsonStringEscaping : public ::testing::TestWithParam<EscapeCase>
{
};

// Strings escape what JSON requires and nothing else, as values and as member names alike.
TEST_P(JsonStringEscaping, EscapesWhatJsonRequiresAndKeepsEveryOtherByte)
{
    const auto &c = GetParam();
    // Each expected form must appear both as a string value and as a member name.
    EXPECT_EQ(toCompactText(JsonValue::string(c.text)), "\"" + c.written + "\"");
    JsonValue object = JsonValue::object();
    object.add(c.text, JsonValue::null());
    EXPECT_EQ(toCompactText(object), "{\"" + c.written + "\":null}");
}

// DEL (0x7F) is not below 0x20 and stays as it is. The solidus is not escaped, and multi-byte
// characters keep their bytes.
INSTANTIATE_TEST_SUITE_P(Cases, JsonStringEscaping,
    ::testing::Values(EscapeCase{ "", "" }, EscapeCase{ "plain text 123", "plain text 123" },
        EscapeCase{ "a\"b", R"(a\"b)" }, EscapeCase{ "x\\", R"(x\\)" }, EscapeCase{ "a\\b", R"(a\\b)" },
        EscapeCase{ "\\\"", R"(\\\")" }, EscapeCase{ "line\nfeed", R"(line\nfeed)" },
        EscapeCase{ "cr\rlf\n", R"(cr\rlf\n)" }, EscapeCase{ "\ttab", R"(\ttab)" }, EscapeCase{ "\b\f", R"(\b\f)" },
        EscapeCase{ std::string("\0", 1), R"(\u0000)" },
        EscapeCase{ "\x01\x0b\x1a\x1f", R"(\u0001\u000b\u001a\u001f)" }, EscapeCase{ " ~\x7F", " ~\x7F" },
        EscapeCase{ "/solidus/", "/solidus/" },
        EscapeCase{ "Nov\xC3\xA1k \xE2\x82\xAC \xF0\x9F\x98\x80", "Nov\xC3\xA1k \xE2\x82\xAC \xF0\x9F\x98\x80" }));

// Any text, written as a string and parsed again, reads back as the same text:
// pseudo-random texts, the same in every run, drawn from controls, quotes, backslashes and code points of every UTF-8
// length.
TEST(JsonWriter, StringsRoundTripThroughTheParser)
{
    // A fixed seed makes every run draw the same texts.
    std::mt19937 random(20240611);
    const auto draw = [&random](char32_t low, char32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    const auto codePoint = [&]() -> char32_t {
        // There are eight choices but seven ranges: 6 and 7 both fall to the default, so the range
        // above U+FFFF is chosen twice as often as each other one.
        switch (draw(0, 7)) {
        case 0:
            return draw(0x00, 0x1F);
        case 1:
            // One of quote, backslash or solidus.
            return U"\"\\/"[draw(0, 2)];
        case 2:
            return draw(0x20, 0x7F);
        case 3:
            return draw(0x80, 0x7FF);
        case 4:
            // This range and the next leave out D800 to DFFF, the surrogates, which have no
            // well-formed UTF-8 form.
            return draw(0x800, 0xD7FF);
        case 5:
            return draw(0xE000, 0xFFFF);
        default:
            return draw(0x10000, 0x10FFFF);
        }
    };
    constexpr int kTexts = 3000;
    for (int i = 0; i < kTexts; ++i) {
        std::string text;
        // Lengths run from 0 to 24 code points, so empty texts are among them.
        for (auto length = draw(0, 24); length > 0; --length) {
            appendUtf8(text, codePoint());
        }
        const std::string written = toCompactText(JsonValue::string(text));
        const auto parsed = parseJson(written);
        ASSERT_TRUE(parsed.has_value()) << ::testing::PrintToString(written);
        ASSERT_TRUE(parsed->isString());
        // On failure the written form is printed by gtest, so an odd byte can be seen.
        ASSERT_EQ(parsed->text(), text) << ::testing::PrintToString(written);
    }
}

TEST(JsonWriter, WritesScalars)
{
    JsonValue value = JsonValue::array();
    // append returns the array, so elements chain.
    value.append(JsonValue::number(-1))
        .append(JsonValue::number("8000.0"))
        .append(JsonValue::boolean(true))
        .append(JsonValue::boolean(false))
        .append(JsonValue::null());
    // number(-1) writes plain decimal text, and "8000.0" keeps the form it was given.
    EXPECT_EQ(toCompactText(value), "[-1,8000.0,true,false,null]");
}

TEST(JsonValue, FindTakesTheFirstOfDuplicateMembers)
{
    JsonValue value = JsonValue::object();
    // add takes a repeated name as given.
    value.add("type", JsonValue::string("PING")).add("type", JsonValue::string("STOP"));
    ASSERT_NE(value.find("type"), nullptr);
    EXPECT_EQ(value.find("type")->text(), "PING");
    // Names are compared exactly, case included.
    EXPECT_EQ(value.find("Type"), nullptr);
    // find on an array gives null rather than throwing.
    EXPECT_EQ(JsonValue::array().find("type"), nullptr);
}

} // namespace

} // namespace kelvara
