#include "JsonWriter.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonWriter, WritesMembersInInsertionOrderWithoutWhiteSpace)
{
    JsonValue reply = JsonValue::object();
    reply.add("type", JsonValue::string("NOK"))
        .add("message", JsonValue::string("Neplatny pozadavek"))
        .add("code", JsonValue::string("3"));
    EXPECT_EQ(toCompactText(reply), R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})");
    EXPECT_EQ(toCompactText(JsonValue::object()), "{}");
    EXPECT_EQ(toCompactText(JsonValue::array()), "[]");
}

TEST(JsonWriter, EscapesOnlyTheDoubleQuote)
{
    JsonValue value = JsonValue::array();
    value.append(JsonValue::string("a\"b"))
        .append(JsonValue::string("back\\slash /solidus"))
        .append(JsonValue::string("line\nfeed\ttab"))
        .append(JsonValue::string("Nov\xC3\xA1k"));
    EXPECT_EQ(toCompactText(value), "[\"a\\\"b\",\"back\\slash /solidus\",\"line\nfeed\ttab\",\"Nov\xC3\xA1k\"]");
}

TEST(JsonWriter, WritesScalars)
{
    JsonValue value = JsonValue::array();
    value.append(JsonValue::number(-1))
        .append(JsonValue::number("8000.0"))
        .append(JsonValue::boolean(true))
        .append(JsonValue::boolean(false))
        .append(JsonValue::null());
    EXPECT_EQ(toCompactText(value), "[-1,8000.0,true,false,null]");
}

TEST(JsonValue, FindTakesTheFirstOfDuplicateMembers)
{
    JsonValue value = JsonValue::object();
    value.add("type", JsonValue::string("PING")).add("type", JsonValue::string("STOP"));
    ASSERT_NE(value.find("type"), nullptr);
    EXPECT_EQ(value.find("type")->text(), "PING");
    EXPECT_EQ(value.find("Type"), nullptr);
    EXPECT_EQ(JsonValue::array().find("type"), nullptr);
}

} // namespace
