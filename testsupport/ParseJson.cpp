/*
 * Wraps parseJson and treats an empty result as failure: it throws with the whole text, otherwise
 * it moves the parsed value out.
 */
#include "testsupport/ParseJson.h"

#include "common/JsonParser.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace kelvara::testing {

JsonValue parseJsonOrThrow(std::string_view text)
{
    auto value = parseJson(text);
    if (!value) {
        throw std::logic_error("test JSON does not parse: " + std::string(text));
    }
    return std::move(*value);
}

} // namespace kelvara::testing
