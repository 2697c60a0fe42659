/*
 * Serves /conformance: GET answers the device's conformance report as JSON, and DELETE clears it
 * through the device, then answers the report as it stands after clearing.
 */
#include "control/ConformanceApi.h"

#include "device/SimulatedDevice.h"

namespace kelvara::sim {

using namespace api;

ConformanceApi::ConformanceApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> ConformanceApi::routes()
{
    return {
        { "GET", "/conformance", [this](const RouteCall &) { return conformance(); } },
        { "DELETE", "/conformance", [this](const RouteCall &) { return clearConformance(); } },
    };
}

ApiReply ConformanceApi::conformance() const
{
    return json(200, m_device.conformance().report());
}

ApiReply ConformanceApi::clearConformance()
{
    m_device.clearReport();
    // Reuses the GET operation, so the answer is the report read afresh after the clear.
    return conformance();
}

} // namespace kelvara::sim
