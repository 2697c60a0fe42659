/*
 * Maps the fault routes onto the device's fault plan, turning rule errors into BadRequest and the
 * rules as stored into JSON. The route lambdas capture `this`, so the FaultsApi must outlive its
 * routes.
 */
#include "control/FaultsApi.h"

#include "device/SimulatedDevice.h"
#include "faults/FaultRulesFile.h"

#include <algorithm>

namespace kelvara::sim {

using namespace api;

namespace {

// The {id} check for DELETE: it takes only ASCII letters, digits, '_', '.' and '-' and refuses an
// empty id, so "rule-1.a" passes and "a/b" does not.
bool isFaultId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
            || c == '-';
    });
}

} // namespace

FaultsApi::FaultsApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> FaultsApi::routes()
{
    return {
        { "GET", "/faults", [this](const RouteCall &) { return faults(); } },
        { "POST", "/faults", [this](const RouteCall &call) { return addFaults(call.request.body); } },
        { "DELETE", "/faults", [this](const RouteCall &) { return clearFaults(); } },
        { "DELETE", "/faults/{id}", [this](const RouteCall &call) { return removeFault(call.name); }, isFaultId },
    };
}

ApiReply FaultsApi::faults() const
{
    return json(200, m_device.faults().list());
}

ApiReply FaultsApi::addFaults(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = parseBody(body);
        std::vector<FaultRule> added;
        try {
            // A FaultRuleError from reading or adding the rules becomes a BadRequest carrying its
            // message.
            added = m_device.faults().add(readFaultRules(request));
        } catch (const FaultRuleError &fault) {
            throw BadRequest(fault.what());
        }
        // The answer has the shape of the request: one object gives the first added rule as an
        // object, and an array gives every added rule as an array.
        if (!request.isArray()) {
            return json(201, faultRuleJson(added.front()));
        }
        JsonValue rules = JsonValue::array();
        for (const FaultRule &rule : added) {
            rules.append(faultRuleJson(rule));
        }
        return json(201, rules);
    });
}

ApiReply FaultsApi::removeFault(const std::string &id)
{
    if (!m_device.faults().remove(id)) {
        return error(404, "no fault rule has the id \"" + id + "\"");
    }
    JsonValue answer = JsonValue::object();
    answer.add("removed", JsonValue::string(id));
    return json(200, answer);
}

ApiReply FaultsApi::clearFaults()
{
    // The count is taken from the list before clear() empties it.
    const std::size_t count = m_device.faults().list().size();
    m_device.faults().clear();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

} // namespace kelvara::sim
