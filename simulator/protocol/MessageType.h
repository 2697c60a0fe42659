#pragma once

#include "common/JsonValue.h"

#include <optional>
#include <string_view>

namespace kelvara::sim {

// The message types of the protocol, in the order of their wire values.
enum TMessageType {
    mtOk = 0,
    mtNok = 1,
    mtPatientList = 2,
    mtPatientHash = 3,
    mtGetState = 4,
    mtState = 5,
    mtRegister = 6,
    mtUnregister = 7,
    mtPing = 8,
    mtSetQueues = 9,
    mtGetPatients = 10,
    mtGetConfigFile = 11,
    mtSetConfigFile = 12,
    mtUpdatePatient = 13,
    mtNewPatient = 14,
    mtStop = 15,
    mtEndStop = 16,
    mtLog = 17,
    mtGetPicture = 18,
    mtPicture = 19,
    mtConfigFile = 20,
    mtDiscoverRequest = 21,
    mtDiscoverResponse = 22,
    mtUnknown = 23,
};

inline constexpr int kMessageTypeCount = mtUnknown + 1;

// The type name of every type but mtUnknown, which has none (empty).
std::string_view messageTypeName(TMessageType type);

// The type that `name` names, compared exactly; none for a name that no type has.
std::optional<TMessageType> messageTypeByName(std::string_view name);

// The type of a message by its "type" member, compared exactly. A missing member or a name that
// is not in the table gives mtUnknown; a "type" that cannot be read as text (an object or an array)
// raises MessageFormatError.
TMessageType ParseMessageType(const JsonValue &message);

} // namespace kelvara::sim
