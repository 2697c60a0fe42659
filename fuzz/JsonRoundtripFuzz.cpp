// Every JSON value, written in the compact text form and parsed again, is the value it was, and
// writing that value again gives the same text.

#include "FuzzCheck.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvara;
using namespace kelvara::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto value = parseJson(input);
    if (!value) {
        return 0;
    }
    const std::string written = toCompactText(*value);
    const auto again = parseJson(written);
    fuzzCheck(again.has_value(), "the written text parses", input);
    fuzzCheck(*again == *value, "the written text parses to the same value", input);
    fuzzCheck(toCompactText(*again) == written, "writing the value again gives the same text", input);
    return 0;
}
