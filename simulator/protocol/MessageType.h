#pragma once

#include "common/JsonValue.h"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kelvara::sim {

// The message types of the protocol, in the order of their wire values. A new type is added here
// and, beside it, to kMessageTypeNames below.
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

// Every type with its name in the "type" member, in the order of the enumeration; mtUnknown has no
// name (empty).
inline constexpr std::array<std::pair<TMessageType, std::string_view>, kMessageTypeCount> kMessageTypeNames = { {
    { mtOk, "OK" },
    { mtNok, "NOK" },
    { mtPatientList, "PATIENTLIST" },
    { mtPatientHash, "PATIENTHASH" },
    { mtGetState, "GETSTATE" },
    { mtState, "STATE" },
    { mtRegister, "REGISTER" },
    { mtUnregister, "UNREGISTER" },
    { mtPing, "PING" },
    { mtSetQueues, "SETQUEUES" },
    { mtGetPatients, "GETPATIENTS" },
    { mtGetConfigFile, "GETCONFIGFILE" },
    { mtSetConfigFile, "SETCONFIGFILE" },
    { mtUpdatePatient, "UPDATEPATIENT" },
    { mtNewPatient, "NEWPATIENT" },
    { mtStop, "STOP" },
    { mtEndStop, "ENDSTOP" },
    { mtLog, "LOG" },
    { mtGetPicture, "GETPICTURE" },
    { mtPicture, "PICTURE" },
    { mtConfigFile, "CONFIGFILE" },
    { mtDiscoverRequest, "DISCOVER_REQUEST" },
    { mtDiscoverResponse, "DISCOVER_RESPONSE" },
    { mtUnknown, "" },
} };

// A type missing from the table, or one out of its place, stops the build here.
static_assert(
    [] {
        for (int i = 0; i < kMessageTypeCount; ++i) {
            if (kMessageTypeNames[static_cast<std::size_t>(i)].first != i) {
                return false;
            }
        }
        return true;
    }(),
    "kMessageTypeNames names every TMessageType, in the enumeration's order");

// The type name of every type but mtUnknown, which has none (empty).
std::string_view messageTypeName(TMessageType type);

// The type that `name` names, compared exactly; none for a name that no type has.
std::optional<TMessageType> messageTypeByName(std::string_view name);

// The type of a message by its "type" member, compared exactly. A missing member or a name that
// is not in the table gives mtUnknown; a "type" that cannot be read as text (an object or an array)
// raises MessageFormatError.
TMessageType ParseMessageType(const JsonValue &message);

} // namespace kelvara::sim
