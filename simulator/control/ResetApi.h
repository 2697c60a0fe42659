#pragma once

#include "control/ControlRoute.h"

#include <vector>

namespace kelvara::sim {

class ScenarioRunner;
class SimulatedDevice;

// The control API's reset between tests: the device back to where the launch left it.
//
// Thread contract: any thread, several at once (the device serializes itself).
class ResetApi
{
public:
    // Without `scenarios`, no scenario is there to stop.
    ResetApi(SimulatedDevice &device, ScenarioRunner *scenarios);

    std::vector<ControlRoute> routes();

    // POST /reset: the device back to where the launch left it (SimulatedDevice::reset()), the
    // scenario under way stopped; the status; 500 when a server cannot start again.
    ApiReply reset();

private:
    SimulatedDevice &m_device;
    ScenarioRunner *const m_scenarios;
};

} // namespace kelvara::sim
