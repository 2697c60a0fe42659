/*
 * Reads request members leniently: any scalar reads as text, while strings, numbers and booleans
 * can read as 32-bit integers. A missing member or an unconvertible value throws
 * MessageFormatError naming the member. Callers pair RequireMember with ReadText or ReadInteger,
 * as the two Member helpers do.
 */
#include "MemberReader.h"

#include "MessageFormatError.h"

#include <charconv>

namespace {

[[noreturn]] void Fail(std::string_view name, std::string_view what)
{
    throw MessageFormatError("Member \"" + std::string(name) + "\" " + std::string(what));
}

// Fails on empty text, on anything left after the digits (so "12a" fails), and on values outside
// the int32 range, which from_chars reports as an error.
bool ParseInt32(std::string_view text, std::int32_t &result)
{
    // from_chars takes the minus sign and decimal digits only: no plus sign, white space or
    // hexadecimal prefix, which is what the rule asks.
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, result, 10);
    return !text.empty() && error == std::errc() && stop == end;
}

} // namespace

std::string ReadText(const JsonValue &value, std::string_view name)
{
    switch (value.kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
        return value.text();
    case JsonValue::Kind::True:
        return "true";
    case JsonValue::Kind::False:
        return "false";
    case JsonValue::Kind::Null:
        return {};
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
        break;
    }
    // Only arrays and objects reach this point; Null reads as empty text instead.
    Fail(name, "cannot be read as text");
}

std::int32_t ReadInteger(const JsonValue &value, std::string_view name)
{
    switch (value.kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number: {
        std::int32_t result = 0;
        if (ParseInt32(value.text(), result)) {
            return result;
        }
        // Text that is not plain decimal digits, such as 2.5, falls through to the throw.
        break;
    }
    // Booleans read as 1 and 0.
    case JsonValue::Kind::True:
        return 1;
    case JsonValue::Kind::False:
        return 0;
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
        break;
    }
    Fail(name, "is not an integer");
}

const JsonValue &RequireMember(const JsonValue &object, std::string_view name)
{
    const JsonValue *member = object.find(name);
    if (member == nullptr) {
        Fail(name, "is missing");
    }
    return *member;
}

std::string ReadTextMember(const JsonValue &object, std::string_view name)
{
    return ReadText(RequireMember(object, name), name);
}

std::int32_t ReadIntegerMember(const JsonValue &object, std::string_view name)
{
    return ReadInteger(RequireMember(object, name), name);
}
