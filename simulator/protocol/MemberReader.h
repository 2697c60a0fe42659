#pragma once

#include "common/JsonValue.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara::sim {

// The reading rules for member values. Each raises MessageFormatError when the member is missing
// or its value cannot be read as asked; `name` only names the member in that error.
//
// Text: a string gives its characters, a number its text as written, true and false give "true"
// and "false", null the empty text; an object or an array fails.
std::string readText(const JsonValue &value, std::string_view name);
std::string readTextMember(const JsonValue &object, std::string_view name);

// Integer: a string or a number must be an optional minus sign and decimal digits within signed
// 32 bits ("8000" gives 8000; 8000.0 and 5e0 fail); true and false give 1 and 0; null, objects and
// arrays fail.
std::int32_t readInteger(const JsonValue &value, std::string_view name);
std::int32_t readIntegerMember(const JsonValue &object, std::string_view name);

// The member `name` of `object`; raises MessageFormatError when there is none.
const JsonValue &requireMember(const JsonValue &object, std::string_view name);

} // namespace kelvara::sim
