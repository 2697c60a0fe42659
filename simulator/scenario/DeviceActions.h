#pragma once

#include "scenario/ScenarioActions.h"

namespace kelvara::sim {

class SimulatedDevice;

// Carries a scenario's steps out on a device through the operator's operations, so that they make
// the same notifications, log lines and changes as the operator's own, and writes each step to the
// log as it runs. A step that cannot be done (a start on a taken port, an update of a patient that
// is not there, a fault rule whose id is taken) is logged and the scenario goes on.
//
// Thread contract: the device's thread (start, stop and restart run there).
class DeviceActions : public ScenarioActions
{
public:
    explicit DeviceActions(SimulatedDevice &device);

    void run(const StepRun &run) override;
    std::optional<OperatingState> state() override;
    // Every queue of the registered clients once, in ascending order.
    std::vector<std::int32_t> queues() override;

private:
    void log(const StepRun &run, const std::string &text);
    void addPatient(const StepRun &run, TPacient patient);
    void updatePatient(const StepRun &run);
    void removeFaults(const StepRun &run);

    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
