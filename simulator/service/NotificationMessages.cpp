/*
 * Builds the two notification objects, adding members in the order the wire text shows them.
 */
#include "NotificationMessages.h"

#include <utility>

JsonValue StateMessage(const std::string &state)
{
    JsonValue message = JsonValue::object();
    message.add("type", JsonValue::string("STATE")).add("state", JsonValue::string(state));
    // The match is exact, so "Break" or "break " get no until member.
    if (state == "break") {
        message.add("until", JsonValue::string("0"));
    }
    return message;
}

JsonValue PatientUpdateMessage(JsonValue patientObject)
{
    JsonValue message = JsonValue::object();
    message.add("type", JsonValue::string("UPDATEPATIENT")).add("patient", std::move(patientObject));
    return message;
}
