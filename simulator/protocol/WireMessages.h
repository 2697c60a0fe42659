#pragma once

#include "common/JsonValue.h"
#include "protocol/OperatingState.h"

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

// Every message the device sends is built here and nowhere else: the replies on TCP, the
// notifications to registered clients and the discovery answer. Members stand in the order the
// protocol fixes; the caller writes the object with the compact text form and its encoding.

// Refusal messages.
inline constexpr const char *kInvalidRequest = "Neplatny pozadavek";
inline constexpr const char *kClientNotRegistered = "Klient neni zaregistrovan";
inline constexpr const char *kUnsupportedOnSimulator = "Nepodporovane na simulatoru";
inline constexpr const char *kPatientDoesNotExist = "Pacient neexistuje";

// {"type":"OK"}
JsonValue okReply();

// {"type":"NOK","message":message,"code":code}; the device's own refusals carry the code "3", a
// string; other codes come only from fault injection.
JsonValue refusal(std::string_view message, std::string_view code = "3");

// The reply to GETSTATE and the STATE notification: "type", "state" (empty when none is set yet),
// and "until" = "0" after them only in a break.
JsonValue stateMessage(std::optional<OperatingState> state);

// The reply to PING: "type", "hash", then the state members as in stateMessage.
JsonValue patientHashReply(const std::string &hash, std::optional<OperatingState> state);

// The UPDATEPATIENT notification: "type", then "patient" holding `patientObject`.
JsonValue patientUpdateMessage(JsonValue patientObject);

// The reply to GETPATIENTS around `arrayText`, the compact text of the patient list's array, which
// the patient register prepares once per version of the list.
std::string patientListText(std::string_view arrayText);

// The discovery answer: "type", "ip" (the computer's address, possibly empty) and "mac" (the
// device identifier).
JsonValue discoverResponse(const std::string &ip, const std::string &deviceId);

} // namespace kelvara::sim
