#pragma once

#include "control/ControlRoute.h"

#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's conformance report on the clients, and its emptying between tests.
//
// Thread contract: any thread, several at once (the device serializes itself).
class ConformanceApi
{
public:
    explicit ConformanceApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /conformance: the findings per client, then per rule.
    ApiReply conformance() const;
    // DELETE /conformance: the report empties; the report as it is then.
    ApiReply clearConformance();

private:
    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
