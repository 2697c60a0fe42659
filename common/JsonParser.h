#pragma once

#include "common/JsonValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara {

// Parses UTF-8 text that holds exactly one JSON value, with nothing but white space (space, tab,
// CR, LF) before and after it. Anything else (empty text, trailing characters, a syntax error)
// gives no value, and so does an object anywhere in the text that names a member twice: such an
// object has no agreed meaning (one reader takes the first, another the last), so the program never
// acts on one.
std::optional<JsonValue> parseJson(std::string_view utf8Text);

// Why a text is not one JSON value: the offset (from 0) of the byte where reading stopped, and the
// reader's account of the fault, with its line and column (or the byte for a NUL byte). A text whose
// only fault is a repeated member name is read to its end: `repeatedMember` is then set and the
// reason names the member and, below the top level, the object's place as a JSON Pointer
// ("repeated member \"id\" in /patients/1").
struct JsonParseError {
    std::size_t offset = 0;
    std::string reason;
    bool repeatedMember = false;
};

// As parseJson; when the text does not parse, `error` says where and why.
std::optional<JsonValue> parseJson(std::string_view utf8Text, JsonParseError &error);

} // namespace kelvara
