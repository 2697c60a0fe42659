/*
 * Builds the JSON requests sent to a device and reads its replies and notifications into client
 * types. Every message carries a string member "type", which the readers check first. Anything
 * unexpected goes through unexpected, which turns NOK into DeviceRefused and every other type into
 * BadReply. The member helpers report a missing or wrongly typed member as BadReply, naming the
 * member and the message. Patients are converted through patientToJson and patientFromJson.
 */
#include "DeviceMessages.h"

#include "PatientJson.h"
#include "common/JsonParser.h"
#include "kelvara/ClientError.h"

#include <charconv>
#include <cmath>

namespace kelvara {

namespace {

JsonValue request(const char *type)
{
    // Each request starts as an object holding only its type, and callers add the rest.
    return std::move(JsonValue::object().add("type", JsonValue::string(type)));
}

std::string typeOf(const JsonValue &message)
{
    const JsonValue *type = message.find("type");
    // Empty for a missing or non-string type, so such a message matches no expected type and is
    // reported as not typed.
    return type != nullptr && type->isString() ? type->text() : std::string();
}

[[noreturn]] void unexpected(const JsonValue &reply, std::string_view request)
{
    const std::string type = typeOf(reply);
    // Example: {"type":"NOK","message":"busy"} to REGISTER gives "The device refused REGISTER:
    // busy". Without a string message, the reason reads "(no reason given)".
    if (type == "NOK") {
        const JsonValue *message = reply.find("message");
        throw ClientError(ErrorKind::DeviceRefused,
            "The device refused " + std::string(request) + ": "
                + (message != nullptr && message->isString() ? message->text() : std::string("(no reason given)")));
    }
    throw ClientError(ErrorKind::BadReply,
        "The device's answer to " + std::string(request) + " is "
            + (type.empty() ? std::string("not typed") : "of type " + type) + ".");
}

const JsonValue &requireMember(const JsonValue &message, std::string_view name, std::string_view what)
{
    const JsonValue *member = message.find(name);
    if (member == nullptr) {
        throw ClientError(
            ErrorKind::BadReply, "The device's " + std::string(what) + " has no \"" + std::string(name) + "\" member.");
    }
    // The reference points into message and is valid only as long as message is.
    return *member;
}

const std::string &requireString(const JsonValue &message, std::string_view name, std::string_view what)
{
    const JsonValue &member = requireMember(message, name, what);
    if (!member.isString()) {
        throw ClientError(ErrorKind::BadReply,
            "The device's " + std::string(what) + " has a \"" + std::string(name) + "\" that is no string.");
    }
    return member.text();
}

DeviceStatus readStatus(const JsonValue &message, std::string_view what)
{
    DeviceStatus status;
    const std::string &state = requireString(message, "state", what);
    // Matched exactly, so "Normal" or any other spelling raises BadReply.
    if (state == "normal") {
        status.state = DeviceState::Normal;
    } else if (state == "break") {
        status.state = DeviceState::Break;
    } else if (state == "off") {
        status.state = DeviceState::Off;
    } else {
        throw ClientError(
            ErrorKind::BadReply, "The device's " + std::string(what) + " names an unknown state \"" + state + "\".");
    }
    // The end of a pause, as days since 30 December 1899 (the device sends "0": none).
    if (const JsonValue *until = message.find("until"); until != nullptr) {
        const std::string &text = until->text();
        double value = 0;
        // from_chars must consume the whole text and give a finite value. "45000.5" passes, while
        // "12abc" stops early, "1e999" is out of range and "nan" is not finite, so each of the
        // last three raises BadReply.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if ((!until->isString() && !until->isNumber()) || error != std::errc() || end != text.data() + text.size()
            || !std::isfinite(value)) {
            throw ClientError(
                ErrorKind::BadReply, "The device's " + std::string(what) + " has an unreadable \"until\".");
        }
        // Without an until member, status.until keeps its default.
        status.until = value;
    }
    return status;
}

} // namespace

JsonValue discoverRequest()
{
    return request("DISCOVER_REQUEST");
}

JsonValue registerRequest(std::uint16_t port, const std::vector<std::int32_t> &queues)
{
    JsonValue list = JsonValue::array();
    // Queues keep the caller's order, and an empty list sends an empty array.
    for (const std::int32_t queue : queues) {
        list.append(JsonValue::number(queue));
    }
    JsonValue message = request("REGISTER");
    message.add("port", JsonValue::number(port));
    message.add("queues", std::move(list));
    return message;
}

JsonValue unregisterRequest()
{
    return request("UNREGISTER");
}

JsonValue pingRequest()
{
    return request("PING");
}

JsonValue getPatientsRequest()
{
    return request("GETPATIENTS");
}

JsonValue updatePatientRequest(const Patient &patient)
{
    JsonValue message = request("UPDATEPATIENT");
    message.add("patient", patientToJson(patient));
    return message;
}

std::optional<std::string> discoveredDeviceId(std::string_view datagram)
{
    const auto answer = parseJson(datagram);
    // Anything that is not a JSON object typed DISCOVER_RESPONSE yields no id, so findDevices
    // skips stray datagrams without an error.
    if (!answer || !answer->isObject() || typeOf(*answer) != "DISCOVER_RESPONSE") {
        return std::nullopt;
    }
    const JsonValue *id = answer->find("mac");
    // An empty id is rejected as well, since ids are the key for deduplication and for setDevice.
    if (id == nullptr || !id->isString() || id->text().empty()) {
        return std::nullopt;
    }
    return id->text();
}

void requireOk(const JsonValue &reply, std::string_view request)
{
    if (typeOf(reply) != "OK") {
        unexpected(reply, request);
    }
}

PatientHash readPatientHash(const JsonValue &reply)
{
    if (typeOf(reply) != "PATIENTHASH") {
        unexpected(reply, "PING");
    }
    // Both the hash and a valid status are required, so a PING answer lacking either raises
    // BadReply.
    return { requireString(reply, "hash", "answer to PING"), readStatus(reply, "answer to PING") };
}

std::vector<Patient> readPatientList(const JsonValue &reply)
{
    if (typeOf(reply) != "PATIENTLIST") {
        unexpected(reply, "GETPATIENTS");
    }
    const JsonValue &list = requireMember(reply, "patients", "answer to GETPATIENTS");
    if (!list.isArray()) {
        throw ClientError(ErrorKind::BadReply, "The device's patient list is no JSON array.");
    }
    std::vector<Patient> patients;
    patients.reserve(list.size());
    // Entries are converted in order, and the first bad one throws, so no partial list is
    // returned.
    for (std::size_t i = 0; i < list.size(); ++i) {
        patients.push_back(patientFromJson(list.at(i)));
    }
    return patients;
}

Notification readNotification(const JsonValue &message)
{
    Notification notification;
    notification.type = typeOf(message);
    // Any other type keeps the default kind with type recorded, and failures in readStatus or
    // patientFromJson propagate to the caller.
    if (notification.type == "STATE") {
        notification.kind = Notification::Kind::State;
        notification.status = readStatus(message, "STATE notification");
    } else if (notification.type == "UPDATEPATIENT") {
        notification.kind = Notification::Kind::Patient;
        notification.patient = patientFromJson(requireMember(message, "patient", "UPDATEPATIENT notification"));
    }
    return notification;
}

} // namespace kelvara
