/*
 * Answers the device routes by calling the device's own operations and building JSON from its
 * status. The route lambdas capture `this`, so the DeviceApi must outlive the routes it returns.
 * Each change answers with status(); restart and setState parse their bodies inside guarded.
 */
#include "control/DeviceApi.h"

#include "control/RefusalRecord.h"
#include "device/SimulatedDevice.h"
#include "protocol/OperatingState.h"

namespace kelvara::sim {

using namespace api;

DeviceApi::DeviceApi(SimulatedDevice &device, const RefusalRecord &refusals)
    : m_device(device)
    , m_refusals(refusals)
{
}

std::vector<ControlRoute> DeviceApi::routes()
{
    return {
        { "GET", "/device", [this](const RouteCall &) { return device(); } },
        { "POST", "/device/start", [this](const RouteCall &) { return start(); } },
        { "POST", "/device/stop", [this](const RouteCall &) { return stop(); } },
        { "POST", "/device/restart", [this](const RouteCall &call) { return restart(call.request.body); } },
        { "PUT", "/device/state", [this](const RouteCall &call) { return setState(call.request.body); } },
    };
}

ApiReply DeviceApi::status() const
{
    return json(200, statusObject(m_device.status()));
}

// The refusal counts and the device status are read one after the other, not as one snapshot.
ApiReply DeviceApi::device() const
{
    const RefusalCounts counts = m_refusals.counts();
    JsonValue refused = JsonValue::object();
    refused.add("host", number(counts.host))
        .add("origin", number(counts.origin))
        .add("token", number(counts.token))
        .add("contentType", number(counts.contentType));
    const DeviceStatus status = m_device.status();
    JsonValue answer = statusObject(status);
    // An empty error becomes null; any other error is passed through wellFormedUtf8 before it goes
    // into JSON.
    answer.add("logWriteError",
        status.logWriteError.empty() ? JsonValue::null() : JsonValue::string(wellFormedUtf8(status.logWriteError)));
    answer.add("refused", std::move(refused));
    return json(200, answer);
}

ApiReply DeviceApi::start()
{
    // An already-started device gets 409, and an exception from start becomes 500 with its
    // message.
    if (m_device.isStarted()) {
        return error(409, "the device is started already");
    }
    try {
        m_device.start();
    } catch (const std::exception &failure) {
        return error(500, failure.what());
    }
    return status();
}

ApiReply DeviceApi::stop()
{
    if (!m_device.isStarted()) {
        return error(409, "the device is stopped already");
    }
    m_device.stop();
    return status();
}

ApiReply DeviceApi::restart(std::string_view body)
{
    return guarded([&] {
        bool newId = false;
        // An empty body means newId false; a body must be an object whose only key is newId.
        if (!body.empty()) {
            const JsonValue request = requestObject(body);
            const JsonObjectReader reader(request, "the body");
            reader.allowOnly({ "newId" });
            newId = reader.boolean("newId", false);
        }
        try {
            m_device.restart(newId);
        } catch (const std::exception &failure) {
            return error(500, failure.what());
        }
        return status();
    });
}

// The body is checked before the device's state, so a bad body on a stopped device gets the body
// error rather than 409.
ApiReply DeviceApi::setState(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = requestObject(body);
        const JsonObjectReader reader(request, "the body");
        reader.allowOnly({ "state" });
        const std::string text = readJsonText(reader.require("state"), "state");
        const std::optional<OperatingState> chosen = stateFromText(text);
        if (!chosen) {
            throw BadRequest("unknown state \"" + text + "\" (normal, break or off)");
        }
        if (!m_device.isStarted()) {
            return error(409, "the device is stopped: start it first");
        }
        // The delivery report goes into "failed" beside the status that follows the change.
        const DeliveryReport report = m_device.setState(*chosen);
        JsonValue answer = statusObject(m_device.status());
        answer.add("failed", failedArray(report));
        return json(200, answer);
    });
}

} // namespace kelvara::sim
