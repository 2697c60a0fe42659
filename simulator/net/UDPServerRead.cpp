#include "net/UDPServerRead.h"

#include "common/JsonParser.h"
#include "common/JsonValue.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "protocol/MessageType.h"
#include "protocol/WireMessages.h"

#include <exception>

namespace kelvara::sim {

namespace {

// A "type" that ParseMessageType cannot read (an object or an array) makes no discovery request:
// such an object gets the refusal like any other.
bool isDiscoverRequest(const JsonValue &message)
{
    try {
        return ParseMessageType(message) == mtDiscoverRequest;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

std::optional<std::string> UDPServerRead(
    std::string_view datagram, const std::string &myId, const std::function<std::string()> &localIPv4Address)
{
    if (!isValidUtf8(datagram)) {
        return std::nullopt;
    }
    const std::optional<JsonValue> message = parseJson(datagram);
    if (!message || !message->isObject()) {
        return std::nullopt;
    }
    const JsonValue answer
        = isDiscoverRequest(*message) ? discoverResponse(localIPv4Address(), myId) : refusal(kInvalidRequest);
    return utf8ToAscii7(toCompactText(answer));
}

} // namespace kelvara::sim
