/*
 * Adds the members of the shared replies to a caller's object, in the order they appear on the
 * wire.
 */
#include "Replies.h"

void PutOk(JsonValue &response)
{
    response.add("type", JsonValue::string("OK"));
}

void PutRefusal(JsonValue &response, const std::string &message)
{
    response.add("type", JsonValue::string("NOK"))
        .add("message", JsonValue::string(message))
        .add("code", JsonValue::string("3"));
}

void PutDeviceState(JsonValue &response, const std::string &state)
{
    response.add("state", JsonValue::string(state));
    // Exact match only; any other spelling gets no until.
    if (state == kStateBreak) {
        response.add("until", JsonValue::string("0"));
    }
}
