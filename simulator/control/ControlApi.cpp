/*
 * Builds every control API resource over one device and joins their route tables into one list.
 * refuse counts a request turned away before any route ran, logs it through the device and answers
 * it with an error body.
 */
#include "control/ControlApi.h"

#include "device/SimulatedDevice.h"

namespace kelvara::sim {

ControlApi::ControlApi(SimulatedDevice &device, ScenarioRunner *scenarios)
    : m_refusals([&device](const std::string &line) { device.LOG(line); })
    , m_deviceApi(device, m_refusals)
    , m_patients(device)
    , m_clients(device)
    , m_log(device)
    , m_faults(device)
    , m_conformance(device)
    , m_scenario(scenarios)
    , m_transcripts(device)
    , m_reset(device, scenarios)
{
}

std::vector<ControlRoute> ControlApi::routes()
{
    std::vector<ControlRoute> routes;
    // Routes keep the order of these tables; a method and path declared in two tables make
    // ControlRoutes throw.
    for (const std::vector<ControlRoute> &table :
        { m_deviceApi.routes(), m_patients.routes(), m_clients.routes(), m_log.routes(), m_faults.routes(),
            m_conformance.routes(), m_scenario.routes(), m_transcripts.routes(), m_reset.routes() }) {
        routes.insert(routes.end(), table.begin(), table.end());
    }
    return routes;
}

ApiReply ControlApi::refuse(const Refusal &refusal, const std::string &client)
{
    m_refusals.record(refusal, client);
    return api::error(refusal.status, refusal.message);
}

} // namespace kelvara::sim
