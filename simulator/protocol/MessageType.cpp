/*
 * Maps message types to and from the names in the "type" member through kMessageTypeNames, whose
 * order matches the enumeration, so a type's value is its index.
 */
#include "protocol/MessageType.h"

#include "protocol/MemberReader.h"

namespace kelvara::sim {

std::string_view messageTypeName(TMessageType type)
{
    return kMessageTypeNames.at(static_cast<std::size_t>(type)).second;
}

std::optional<TMessageType> messageTypeByName(std::string_view name)
{
    for (const auto &[type, typeName] : kMessageTypeNames) {
        // mtUnknown is skipped so that an empty "type" text never matches its empty name.
        if (type != mtUnknown && typeName == name) {
            return type;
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
