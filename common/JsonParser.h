#pragma once

#include "JsonValue.h"

#include <optional>
#include <string_view>

// Parses UTF-8 text that holds exactly one JSON value, with nothing but white space (space, tab,
// CR, LF) before and after it. Anything else (empty text, trailing characters, a syntax error)
// gives no value.
std::optional<JsonValue> parseJson(std::string_view utf8Text);
