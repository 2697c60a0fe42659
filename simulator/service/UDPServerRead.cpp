#include "UDPServerRead.h"

#include "JsonParser.h"
#include "JsonValue.h"
#include "JsonWriter.h"
#include "Utf8.h"

#include <stdexcept>

namespace {

// Whether the "type" member reads as "DISCOVER_REQUEST", read as text the way the protocol reads
// every member; a "type" that cannot be read as text (an object or an array) throws.
bool isDiscoverRequest(const JsonValue &message)
{
    const JsonValue *type = message.find("type");
    if (type == nullptr) {
        return false;
    }
    std::string text;
    switch (type->kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
        text = type->text();
        break;
    case JsonValue::Kind::True:
        text = "true";
        break;
    case JsonValue::Kind::False:
        text = "false";
        break;
    case JsonValue::Kind::Null:
        break;
    case JsonValue::Kind::Object:
    case JsonValue::Kind::Array:
        throw std::runtime_error("The member \"type\" cannot be read as text.");
    }
    return text == "DISCOVER_REQUEST";
}

bool isDiscoverRequestOrRefused(const JsonValue &message)
{
    try {
        return isDiscoverRequest(message);
    } catch (const std::runtime_error &) {
        return false; // an unreadable type is no discovery request and gets the refusal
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
    JsonValue answer = JsonValue::object();
    if (isDiscoverRequestOrRefused(*message)) {
        answer.add("type", JsonValue::string("DISCOVER_RESPONSE"))
            .add("ip", JsonValue::string(localIPv4Address()))
            .add("mac", JsonValue::string(myId));
    } else {
        answer.add("type", JsonValue::string("NOK"))
            .add("message", JsonValue::string("Neplatny pozadavek"))
            .add("code", JsonValue::string("3"));
    }
    return utf8ToAscii7(toCompactText(answer));
}
