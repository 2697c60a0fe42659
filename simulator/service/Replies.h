#pragma once

#include "JsonValue.h"

#include <string>

// Refusal messages of the protocol.
inline constexpr const char *kInvalidRequest = "Neplatny pozadavek";
inline constexpr const char *kClientNotRegistered = "Klient neni zaregistrovan";
inline constexpr const char *kUnsupportedOnSimulator = "Nepodporovane na simulatoru";
inline constexpr const char *kPatientDoesNotExist = "Pacient neexistuje";

// The device state texts on the wire.
inline constexpr const char *kStateNormal = "normal";
inline constexpr const char *kStateBreak = "break";
inline constexpr const char *kStateOff = "off";

// Puts the success reply's member into `response`: "type" = "OK".
void PutOk(JsonValue &response);

// Puts the refusal's members into `response`: "type" = "NOK", "message", then "code" = "3".
void PutRefusal(JsonValue &response, const std::string &message);

// Adds "state" = `state` and, only when it is "break", "until" = "0".
void PutDeviceState(JsonValue &response, const std::string &state);
