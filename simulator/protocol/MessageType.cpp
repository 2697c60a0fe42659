#include "protocol/MessageType.h"

#include "protocol/MemberReader.h"

#include <array>

namespace kelvara::sim {

namespace {

constexpr std::array<std::string_view, kMessageTypeCount> kTypeNames = {
    "OK",
    "NOK",
    "PATIENTLIST",
    "PATIENTHASH",
    "GETSTATE",
    "STATE",
    "REGISTER",
    "UNREGISTER",
    "PING",
    "SETQUEUES",
    "GETPATIENTS",
    "GETCONFIGFILE",
    "SETCONFIGFILE",
    "UPDATEPATIENT",
    "NEWPATIENT",
    "STOP",
    "ENDSTOP",
    "LOG",
    "GETPICTURE",
    "PICTURE",
    "CONFIGFILE",
    "DISCOVER_REQUEST",
    "DISCOVER_RESPONSE",
    "",
};

} // namespace

std::string_view messageTypeName(TMessageType type)
{
    return kTypeNames.at(static_cast<std::size_t>(type));
}

std::optional<TMessageType> messageTypeByName(std::string_view name)
{
    for (int i = 0; i < mtUnknown; ++i) {
        if (kTypeNames[static_cast<std::size_t>(i)] == name) {
            return static_cast<TMessageType>(i);
        }
    }
    return std::nullopt;
}

TMessageType ParseMessageType(const JsonValue &message)
{
    const JsonValue *type = message.find("type");
    if (type == nullptr) {
        return mtUnknown;
    }
    return messageTypeByName(readText(*type, "type")).value_or(mtUnknown);
}

} // namespace kelvara::sim
