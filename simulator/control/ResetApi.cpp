/*
 * Returns the device to its launch state for the next test: any scenario is stopped first, so no
 * step runs against the fresh state. A failed reset becomes a 500 with its message.
 */
#include "control/ResetApi.h"

#include "device/SimulatedDevice.h"
#include "scenario/ScenarioRunner.h"

namespace kelvara::sim {

using namespace api;

ResetApi::ResetApi(SimulatedDevice &device, ScenarioRunner *scenarios)
    : m_device(device)
    , m_scenarios(scenarios)
{
}

std::vector<ControlRoute> ResetApi::routes()
{
    return {
        { "POST", "/reset", [this](const RouteCall &) { return reset(); } },
    };
}

ApiReply ResetApi::reset()
{
    if (m_scenarios != nullptr) {
        m_scenarios->stop();
    }
    try {
        m_device.reset();
    } catch (const std::exception &failure) {
        return error(500, failure.what());
    }
    return json(200, statusObject(m_device.status()));
}

} // namespace kelvara::sim
