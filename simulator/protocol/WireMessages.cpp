/*
 * Builds the device's outgoing messages. Each starts from typed, which puts "type" first so that
 * later members follow in the order added. Messages that carry a state share addState. The patient
 * list is instead assembled as text around an array that is already in compact form.
 */
#include "protocol/WireMessages.h"

#include "protocol/MessageType.h"

#include <utility>

namespace kelvara::sim {

namespace {

JsonValue typed(TMessageType type)
{
    JsonValue message = JsonValue::object();
    message.add("type", JsonValue::string(std::string(messageTypeName(type))));
    return message;
}

void addState(JsonValue &message, std::optional<OperatingState> state)
{
    message.add("state", JsonValue::string(std::string(stateText(state))));
    // With no state set, stateText gives the empty text, and the empty optional compares unequal
    // to Break, so no "until" is added.
    if (state == OperatingState::Break) {
        message.add("until", JsonValue::string("0"));
    }
}

} // namespace

JsonValue okReply()
{
    return typed(mtOk);
}

JsonValue refusal(std::string_view message, std::string_view code)
{
    JsonValue refusal = typed(mtNok);
    refusal.add("message", JsonValue::string(std::string(message))).add("code", JsonValue::string(std::string(code)));
    return refusal;
}

JsonValue stateMessage(std::optional<OperatingState> state)
{
    JsonValue message = typed(mtState);
    addState(message, state);
    return message;
}

JsonValue patientHashReply(const std::string &hash, std::optional<OperatingState> state)
{
    JsonValue reply = typed(mtPatientHash);
    reply.add("hash", JsonValue::string(hash));
    addState(reply, state);
    return reply;
}

JsonValue patientUpdateMessage(JsonValue patientObject)
{
    JsonValue message = typed(mtUpdatePatient);
    message.add("patient", std::move(patientObject));
    return message;
}

std::string patientListText(std::string_view arrayText)
{
    static constexpr std::string_view kHead = R"({"type":"PATIENTLIST","patients":)";
    std::string text;
    // The extra byte is for the closing brace.
    text.reserve(kHead.size() + arrayText.size() + 1);
    text.append(kHead).append(arrayText).append("}");
    return text;
}

JsonValue discoverResponse(const std::string &ip, const std::string &deviceId)
{
    JsonValue response = typed(mtDiscoverResponse);
    // The calls are chained, each add appending after the one before.
    response.add("ip", JsonValue::string(ip)).add("mac", JsonValue::string(deviceId));
    return response;
}

} // namespace kelvara::sim
