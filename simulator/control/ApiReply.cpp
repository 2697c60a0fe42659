/*
 * Builds the control API's answers and reads its requests. error and json turn a value into an
 * ApiReply with compact JSON text, and statusObject and failedArray shape device data for those
 * bodies. parseBody, requestObject and the parameter readers throw BadRequest, which guarded turns
 * into a 400 through error. wellFormedUtf8 keeps message text that quotes request bytes valid
 * UTF-8 before it enters a body.
 */
#include "control/ApiReply.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "device/SimulatedDevice.h"
#include "protocol/OperatingState.h"
#include "requests/DeliveryReport.h"

#include <algorithm>
#include <limits>

namespace kelvara::sim::api {

ApiReply error(int status, const std::string &message)
{
    JsonValue body = JsonValue::object();
    // BadRequest messages can quote request text, such as a parse reason, so the message is
    // repaired before it goes into the body.
    body.add("error", JsonValue::string(wellFormedUtf8(message)));
    return json(status, body);
}

ApiReply json(int status, const JsonValue &body)
{
    return { status, toCompactText(body) };
}

JsonValue number(std::uint64_t value)
{
    // Goes through decimal text, so a value above the int64 range is never converted to a signed
    // number on the way.
    return JsonValue::number(std::to_string(value));
}

JsonValue statusObject(const DeviceStatus &status)
{
    JsonValue object = JsonValue::object();
    object.add("id", JsonValue::string(status.id))
        .add("started", JsonValue::boolean(status.started))
        .add("state", JsonValue::string(std::string(stateText(status.state))))
        .add("tcpPort", number(status.tcpPort))
        .add("udpPort", number(status.udpPort))
        .add("patients", number(status.patients))
        .add("clients", number(status.clients));
    return object;
}

JsonValue failedArray(const DeliveryReport &report)
{
    JsonValue failed = JsonValue::array();
    for (const std::string &client : report.failed) {
        failed.append(JsonValue::string(client));
    }
    return failed;
}

// An error message may quote what the request carried, and the answer's body is UTF-8 whatever the
// request held.
std::string wellFormedUtf8(std::string_view text)
{
    // Valid text is copied as it is; only ill-formed input takes the slower re-encoding below.
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    // The lenient decoder yields a code point for every position, replacements included, and
    // re-encoding them gives well-formed UTF-8.
    for (const char32_t c : decodeUtf8Lenient(text)) {
        appendUtf8(out, c);
    }
    return out;
}

JsonValue parseBody(std::string_view body)
{
    if (!isValidUtf8(body)) {
        throw BadRequest("the body is not UTF-8 text");
    }
    JsonParseError error;
    auto value = parseJson(body, error);
    if (!value) {
        // A repeated member's reason is worded to follow "the body has a"; every other failure is
        // prefixed "the body is not JSON: ".
        throw BadRequest((error.repeatedMember ? "the body has a " : "the body is not JSON: ") + error.reason);
    }
    return std::move(*value);
}

JsonValue requestObject(std::string_view body)
{
    JsonValue object = parseBody(body);
    if (!object.isObject()) {
        throw BadRequest("the body is not a JSON object");
    }
    return object;
}

std::uint64_t unsignedParameter(
    const std::optional<std::string> &text, const char *name, std::uint64_t fallback, std::uint64_t maximum)
{
    if (!text) {
        return fallback;
    }
    // At most 19 digits: any such number is below 10^19, under the uint64 limit, so stoull cannot
    // overflow. "007" reads as 7, while "", "-1", "+5" and "1e3" are refused.
    const bool digits = !text->empty() && text->size() <= 19
        && std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; });
    // stoull runs only on text already known to be all digits, so it never throws here.
    const std::uint64_t value = digits ? std::stoull(*text) : 0;
    if (!digits || value > maximum) {
        throw BadRequest(std::string(name) + " must be a whole number from 0 to " + std::to_string(maximum));
    }
    return value;
}

std::uint64_t afterParameter(const std::optional<std::string> &text)
{
    // Capped at the int64 maximum, so an accepted value also fits a signed 64-bit sequence number.
    return unsignedParameter(text, "after", 0, std::numeric_limits<std::int64_t>::max());
}

} // namespace kelvara::sim::api
