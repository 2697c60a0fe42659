/*
 * Tests JsonObjectReader and isDottedQuad. JsonObjectReader reads the members of one parsed object
 * and throws JsonReadError with a fixed wording for each fault. Objects come from parseJson
 * through `parsed`. Faults come back as message text through `fault`, so each case is compared by
 * its exact wording.
 */
#include "common/JsonReader.h"
#include "common/DottedQuad.h"
#include "common/JsonParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace kelvara {

namespace {

JsonValue parsed(const std::string &text)
{
    auto value = parseJson(text);
    // EXPECT is used because gtest's ASSERT works only in functions returning void. A failed parse
    // yields null, so the test goes on and fails at its own checks.
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : JsonValue();
}

// What `read` raises for the object `text`; empty when it reads it.
std::string fault(const std::string &text, const std::function<void(const JsonObjectReader &)> &read)
{
    const JsonValue object = parsed(text);
    try {
        // The reader names "a thing" in faults about the object itself. Exceptions of other types
        // pass on to the test.
        read(JsonObjectReader(object, "a thing"));
    } catch (const JsonReadError &error) {
        return error.what();
    }
    // No case expects an empty text, so a read that succeeds where it should fail shows up as a
    // mismatch.
    return {};
}

TEST(JsonReader, ReadsMembersOfTheirKindWithinTheirBounds)
{
    const JsonValue object = parsed(
        R"({"name":"x","flag":false,"count":42,"big":18446744073709551615,"low":-9223372036854775808,"chance":0.25,"list":["a","b"],"inner":{}})");
    const JsonObjectReader reader(object, "a thing");
    EXPECT_EQ(reader.text("name"), "x");
    EXPECT_EQ(reader.text("absent", "fallback"), "fallback");
    EXPECT_EQ(reader.boolean("flag"), false);
    EXPECT_TRUE(reader.boolean("absent", true));
    // The fourth argument is the value given for an absent member.
    EXPECT_EQ(reader.whole<int>("count", 0, 100), 42);
    EXPECT_EQ(reader.whole<int>("absent", 0, 100, 7), 7);
    // The bounds span the whole of uint64 and int64, and the extremes come back exactly.
    EXPECT_EQ(reader.whole<std::uint64_t>("big", 0, std::numeric_limits<std::uint64_t>::max()),
        std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(reader.whole<std::int64_t>(
                  "low", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()),
        std::numeric_limits<std::int64_t>::min());
    // The third field of the bounds makes the low bound exclusive, as the fault "above 0 and at
    // most 1" below shows.
    EXPECT_EQ(reader.number("chance", { 0, 1, true }), 0.25);
    // The second argument is the fewest elements allowed.
    EXPECT_EQ(reader.texts("list", 1), (std::vector<std::string>{ "a", "b" }));
    EXPECT_NE(reader.objectMember("inner"), nullptr);
    EXPECT_EQ(reader.objectMember("absent"), nullptr);
    // With no fallback, an absent text comes back without a value rather than as a fault.
    EXPECT_FALSE(reader.text("absent").has_value());
}

// Every reader of the program words the same fault the same way.
TEST(JsonReader, NamesTheMemberAndTheFaultInOneWording)
{
    // Each case holds an object's text, one read on it, and the exact message expected.
    const struct {
        const char *text;
        std::function<void(const JsonObjectReader &)> read;
        const char *fault;
    } cases[] = {
        { R"({"wehre":"tcp"})",
            [](const JsonObjectReader &r) {
                // allowOnly refuses any member outside the list. An optional second text is quoted
                // in parentheses after the name, as the next case shows.
                r.allowOnly({ "where", "what" });
            },
            R"(unknown member "wehre")" },
        { R"({"where":"tcp","wehre":1})", [](const JsonObjectReader &r) { r.allowOnly({ "where" }, "where, what"); },
            R"(unknown member "wehre" (where, what))" },
        { R"({"a":1})", [](const JsonObjectReader &r) { r.allowOnly(std::set<std::string>{ "b" }); },
            R"(unknown member "a")" },
        { R"({})", [](const JsonObjectReader &r) { r.require("where"); }, R"(missing member "where")" },
        { R"({"where":5})", [](const JsonObjectReader &r) { r.text("where"); }, R"("where" must be a text)" },
        { R"({"newId":"yes"})", [](const JsonObjectReader &r) { r.boolean("newId"); },
            R"("newId" must be true or false)" },
        { R"({"bytes":1.0})", [](const JsonObjectReader &r) { r.whole<int>("bytes", 0, 10); },
            R"("bytes" must be a whole number from 0 to 10)" },
        { R"({"bytes":1e1})", [](const JsonObjectReader &r) { r.whole<int>("bytes", 0, 10); },
            R"("bytes" must be a whole number from 0 to 10)" },
        { R"({"bytes":"5"})", [](const JsonObjectReader &r) { r.whole<int>("bytes", 0, 10); },
            R"("bytes" must be a whole number from 0 to 10)" },
        { R"({"bytes":11})", [](const JsonObjectReader &r) { r.whole<int>("bytes", 0, 10); },
            R"("bytes" must be a whole number from 0 to 10)" },
        { R"({"bytes":-1})", [](const JsonObjectReader &r) { r.whole<unsigned>("bytes", 0, 10); },
            R"("bytes" must be a whole number from 0 to 10)" },
        { R"({"bytes":99999999999999999999})",
            [](const JsonObjectReader &r) { r.whole<std::int64_t>("bytes", -1, 10); },
            R"("bytes" must be a whole number from -1 to 10)" },
        { R"({"probability":0})",
            [](const JsonObjectReader &r) {
                // Zero fails because the low bound is exclusive.
                r.number("probability", { 0, 1, true });
            },
            R"("probability" must be a number above 0 and at most 1)" },
        { R"({"speed":"fast"})",
            [](const JsonObjectReader &r) {
                // A member of the wrong kind gets the same range message as a number out of range.
                // The same holds for whole above, where 1.0, 1e1 and "5" are refused like 11.
                r.number("speed", { 0, 100000, true });
            },
            R"("speed" must be a number above 0 and at most 100000)" },
        { R"({"share":1.5})",
            [](const JsonObjectReader &r) {
                // With no third field both bounds are inclusive: "from 0 to 1".
                r.number("share", { 0, 1 });
            },
            R"("share" must be a number from 0 to 1)" },
        { R"({"types":"PING"})", [](const JsonObjectReader &r) { r.texts("types"); },
            R"("types" must be an array of texts)" },
        { R"({"types":["PING",1]})", [](const JsonObjectReader &r) { r.texts("types"); },
            R"("types" must be an array of texts)" },
        { R"({"types":[]})", [](const JsonObjectReader &r) { r.texts("types", 1); },
            R"("types" must be an array of at least 1 text)" },
        { R"({"patient":[]})", [](const JsonObjectReader &r) { r.objectMember("patient"); },
            R"("patient" must be an object)" },
    };
    for (const auto &c : cases) {
        // The object's text goes with the failure, so a failing case can be told apart.
        EXPECT_EQ(fault(c.text, c.read), c.fault) << c.text;
    }
}

TEST(JsonReader, TakesOnlyAnObject)
{
    const JsonValue array = parsed("[]");
    try {
        // The constructor itself checks the kind, so a non-object never yields a reader.
        JsonObjectReader reader(array, "a rule");
        FAIL() << "an array was taken for an object";
    } catch (const JsonReadError &error) {
        // The fault begins with the context given to the constructor.
        EXPECT_STREQ(error.what(), "a rule must be a JSON object");
    }
}

TEST(DottedQuad, TakesFourNumbersUpTo255)
{
    // Leading zeros in a part are accepted.
    for (const char *address : { "127.0.0.1", "0.0.0.0", "255.255.255.255", "10.077.0.1" }) {
        EXPECT_TRUE(isDottedQuad(address)) << address;
    }
    // Refused: wrong part counts, a part above 255 or of four digits, empty parts, any space, sign
    // or letter, and IPv6 or host names.
    for (const char *text : { "", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.4 ", " 1.2.3.4", "1..3.4", "1.2.3.",
             "a.b.c.d", "1234.1.1.1", "1.2.3.-4", "::1", "localhost" }) {
        EXPECT_FALSE(isDottedQuad(text)) << text;
    }
}

} // namespace

} // namespace kelvara
