/*
 * Turns members of a parsed request into text or 32-bit integers. It raises MessageFormatError,
 * naming the member, when the member is missing or of a kind that cannot be read. The *Member
 * functions look the member up with requireMember first and then pass its value to readText or
 * readInteger, so every fault goes through the one fail helper.
 */
#include "protocol/MemberReader.h"

#include "common/DecimalInteger.h"
#include "protocol/MessageFormatError.h"

namespace kelvara::sim {

namespace {

// Builds the error text as Member "name" followed by the fault, for example: Member "port" is
// missing.
[[noreturn]] void fail(std::string_view name, std::string_view what)
{
    throw MessageFormatError("Member \"" + std::string(name) + "\" " + std::string(what));
}

} // namespace

std::string readText(const JsonValue &value, std::string_view name)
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
    // Reached only for arrays and objects, which break out of the switch.
    fail(name, "cannot be read as text");
}

std::int32_t readInteger(const JsonValue &value, std::string_view name)
{
    switch (value.kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number: {
        // A number written 8000.0 or a string "12a" gives no result here and falls through to the
        // failure below.
        if (const auto result = parseDecimalInt32(value.text())) {
            return *result;
        }
        break;
    }
    case JsonValue::Kind::True:
        return 1;
    case JsonValue::Kind::False:
        return 0;
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
        break;
    }
    fail(name, "is not an integer");
}

const JsonValue &requireMember(const JsonValue &object, std::string_view name)
{
    const JsonValue *member = object.find(name);
    if (member == nullptr) {
        fail(name, "is missing");
    }
    return *member;
}

std::string readTextMember(const JsonValue &object, std::string_view name)
{
    return readText(requireMember(object, name), name);
}

std::int32_t readIntegerMember(const JsonValue &object, std::string_view name)
{
    return readInteger(requireMember(object, name), name);
}

} // namespace kelvara::sim
