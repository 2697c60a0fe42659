#pragma once

#include "control/ClientsApi.h"
#include "control/ConformanceApi.h"
#include "control/ControlRoute.h"
#include "control/DeviceApi.h"
#include "control/FaultsApi.h"
#include "control/LogApi.h"
#include "control/PatientsApi.h"
#include "control/RefusalRecord.h"
#include "control/ResetApi.h"
#include "control/ScenarioApi.h"
#include "control/TranscriptsApi.h"

#include <string>
#include <vector>

namespace kelvara::sim {

class ScenarioRunner;
class SimulatedDevice;

// The control API's resources over one device, without HTTP: each declares its routes in a table of
// its own and implements their operations (control/*Api.h). Every change goes through the device's
// operator operations, so it makes the same notifications and log lines as the operator's action
// and shows in every view at once.
//
// Thread contract: any thread, several at once (the device serializes itself).
class ControlApi
{
public:
    // With `scenarios`, the scenario routes run scenarios there; without, they answer 503.
    explicit ControlApi(SimulatedDevice &device, ScenarioRunner *scenarios = nullptr);

    ControlApi(const ControlApi &) = delete;
    ControlApi &operator=(const ControlApi &) = delete;

    // Every resource's routes; they call into this object, which must outlive them.
    std::vector<ControlRoute> routes();

    // The answer to a request that was refused before any route ran; counts it and logs the first
    // of its reason from `client` (its address).
    ApiReply refuse(const Refusal &refusal, const std::string &client);

    // The log, for the requests that the server holds until an entry has come.
    const LogApi &log() const { return m_log; }

private:
    RefusalRecord m_refusals;
    DeviceApi m_deviceApi;
    PatientsApi m_patients;
    ClientsApi m_clients;
    LogApi m_log;
    FaultsApi m_faults;
    ConformanceApi m_conformance;
    ScenarioApi m_scenario;
    TranscriptsApi m_transcripts;
    ResetApi m_reset;
};

} // namespace kelvara::sim
