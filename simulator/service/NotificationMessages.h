#pragma once

#include "JsonValue.h"

#include <string>

// The STATE notification: "type", "state", and "until" = "0" after them only when `state` is
// exactly "break".
JsonValue StateMessage(const std::string &state);

// The UPDATEPATIENT notification: "type", then "patient" holding `patientObject`.
JsonValue PatientUpdateMessage(JsonValue patientObject);
