/*
 * Checks requestText, which writes a JSON message as ASCII with escapes, and parseMessage, which
 * accepts only a JSON object and otherwise throws a BadReply error that names what was being read.
 */
#include "WireText.h"
#include "common/JsonParser.h"
#include "kelvara/ClientError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvara::ClientError;
using kelvara::ErrorKind;
using kelvara::JsonValue;
using kelvara::parseJson;

JsonValue nameMessage(const std::string &name)
{
    return std::move(JsonValue::object().add("name", JsonValue::string(name)));
}

TEST(RequestText, IsAsciiWithEscapesForEveryOtherCharacter)
{
    // A character beyond the Basic Multilingual Plane becomes a UTF-16 surrogate pair of two
    // escapes, and hex digits are lower case.
    struct Case {
        const char *name;
        const char *wire;
    } cases[] = {
        { "Jan", R"({"name":"Jan"})" }, { "Nov\xC3\xA1k", R"({"name":"Nov\u00e1k"})" }, // á
        { "\xC5\xA0\xC3\xA1rka", R"({"name":"\u0160\u00e1rka"})" }, // Šárka
        { "\xE2\x82\xAC", R"({"name":"\u20ac"})" }, // €
        { "\xF0\x9F\x98\x80", R"({"name":"\ud83d\ude00"})" }, // outside the Basic Multilingual Plane
    };
    for (const auto &c : cases) {
        const std::string wire = kelvara::requestText(nameMessage(c.name));
        EXPECT_EQ(wire, c.wire);
        // What the device's parser makes of it is the text sent.
        const auto parsed = parseJson(wire);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->find("name")->text(), c.name);
    }
}

TEST(RequestText, EscapesWhatJsonRequires)
{
    // The device takes a request up to the first LF, so none may stand in one raw.
    const std::string name = "C:\\dir \"x\"\nline\ttab\x01";
    const std::string wire = kelvara::requestText(nameMessage(name));
    // Backslash, quote, LF and tab take their short escapes; other control bytes such as 0x01 take
    // a four-digit escape.
    EXPECT_EQ(wire, R"({"name":"C:\\dir \"x\"\nline\ttab\u0001"})");
    EXPECT_EQ(wire.find('\n'), std::string::npos);
    const auto parsed = parseJson(wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("name")->text(), name);
}

TEST(ParseMessage, TakesObjectsOnly)
{
    EXPECT_EQ(kelvara::parseMessage(R"({"type":"OK"})", "answer").find("type")->text(), "OK");
    // Empty text, an array, a bare string, a cut-off object and bytes that are not JSON must all
    // be refused.
    for (const char *bytes : { "", "[1]", "\"OK\"", "{\"type\":", "garbage\x01\xFF" }) {
        try {
            kelvara::parseMessage(bytes, "answer to PING");
            ADD_FAILURE() << '"' << bytes << "\" was taken";
        } catch (const ClientError &e) {
            EXPECT_EQ(e.kind(), ErrorKind::BadReply);
            EXPECT_NE(std::string(e.what()).find("answer to PING"), std::string::npos) << e.what();
            // The message stays printable ASCII, so the 0x01 and 0xFF bytes from a bad reply are
            // never copied into it raw.
            for (const char c : std::string(e.what())) {
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "unprintable byte in " << e.what();
            }
        }
    }
}

} // namespace
