#pragma once

#include "patients/Pacient.h"
#include "protocol/OperatingState.h"
#include "scenario/Scenario.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// One run of a step, as the engine hands it to whoever carries it out.
struct StepRun {
    enum class Kind {
        Step, // the step's action
        Arrival, // one generated patient of an "arrivals" step
        StateBack, // the end of a setState's "until": `stateBack` is set again
    };
    Kind kind = Kind::Step;
    const ScenarioStep *step = nullptr;
    // "3", "3.2", with the round of its repeat when there are several ("3.2, round 2 of 5").
    std::string label;
    std::chrono::milliseconds scheduled{ 0 }; // scenario time
    std::optional<TPacient> patient; // a generated patient to add
    std::optional<OperatingState> stateBack;
};

// What a scenario does to a device, and what it asks of it.
class ScenarioActions
{
public:
    virtual ~ScenarioActions() = default;
    virtual void run(const StepRun &run) = 0;
    // The device's state now, for a setState that goes back to it.
    virtual std::optional<OperatingState> state() = 0;
    // The queues that the registered clients follow, for generated patients.
    virtual std::vector<std::int32_t> queues() = 0;
};

} // namespace kelvara::sim
