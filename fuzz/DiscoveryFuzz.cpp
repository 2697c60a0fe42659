// One discovery datagram through the responder's handler. An answer must be one JSON object in
// 7-bit ASCII, and exactly the UTF-8 datagrams that hold a JSON object get one. The handler is not expected to
// raise anything: an exception here is a finding, although the responder would drop it.

#include "FuzzCheck.h"

#include "common/JsonParser.h"
#include "common/Utf8.h"
#include "net/UDPServerRead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace kelvara;
using namespace kelvara::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view datagram(reinterpret_cast<const char *>(data), size);
    const auto answer = UDPServerRead(datagram, "ABCDEFGHIJ", [] { return std::string("10.0.0.1"); });
    if (answer) {
        checkAsciiJsonObject(*answer);
    }
    const auto message = isValidUtf8(datagram) ? parseJson(datagram) : std::nullopt;
    fuzzCheck(answer.has_value() == (message && message->isObject()),
        "exactly the UTF-8 datagrams that hold a JSON object are answered", datagram);
    return 0;
}
