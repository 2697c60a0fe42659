#pragma once

#include "common/JsonValue.h"

#include <string_view>

namespace kelvara::testing {

// JSON that a test wrote as its input, parsed; std::logic_error naming the text when it does not
// parse, so that a typo in a test fails that test instead of testing nothing.
JsonValue parseJsonOrThrow(std::string_view text);

} // namespace kelvara::testing
