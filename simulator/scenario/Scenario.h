#pragma once

#include "common/JsonValue.h"
#include "faults/FaultRule.h"
#include "protocol/OperatingState.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// When a step runs. Times count from the start of the step's block: the scenario, or one round of
// the repeat that holds it.
enum class StepTiming {
    After, // this long after the step before it ran (0 when a step gives no timing)
    At, // at this time of its block
    Every, // first as "at"/"after" say, then every interval, `count` times or up to `end`
    On, // each time the device sees an event, `after` later, at most `count` times
};

// What the device sees that an "on" step waits for.
enum class StepEvent {
    Register, // a client registered
    Request, // a request arrived (of the type `request`, when given)
    NotificationFailed, // a notification did not reach a registered client
};

// What a step does: what the operator and the control API can do.
enum class StepAction {
    AddPatient, // `patient` as given, or a generated patient when none
    Arrivals, // generated patients arriving at `perHour` on average for `lasting`
    UpdatePatient,
    SetState,
    Start,
    Stop,
    Restart,
    AddFaults,
    RemoveFaults,
    Mark,
    Repeat,
    // Holds the scenario (its time stands still) until a client is registered, at most `timeout`
    // of real time; none by then ends the scenario.
    WaitForClient,
};

// Which patient an update changes.
struct PatientChoice {
    enum class Kind { Id, First, Last };
    Kind kind = Kind::Last;
    std::int32_t id = 0; // Kind::Id
};

struct ScenarioStep {
    // Its place for the log and for errors: "3", or "3.2" for the second step of step 3's repeat.
    std::string label;

    StepTiming timing = StepTiming::After;
    std::chrono::milliseconds at{ 0 }; // At, and Every with a given start
    std::chrono::milliseconds after{ 0 }; // After, On, and Every with a given start
    bool startsAt = false; // Every: its first run is at `at` (else `after` the step before)
    std::chrono::milliseconds every{ 0 };
    std::optional<std::uint64_t> count; // Every, On, Repeat
    std::optional<std::chrono::milliseconds> end; // Every: the last run is at most at this time
    StepEvent event = StepEvent::Register;
    std::string request; // On Request: the message type's name; empty: any request

    StepAction action = StepAction::Mark;
    std::optional<JsonValue> patient; // AddPatient: the patient's members; none: generated
    double perHour = 0; // Arrivals
    std::chrono::milliseconds lasting{ 0 }; // Arrivals
    PatientChoice which; // UpdatePatient
    JsonValue changes; // UpdatePatient: the patient members to set (queueID, state, departure)
    bool departureNow = false; // UpdatePatient: "departure":"now"
    OperatingState state = OperatingState::Normal; // SetState
    std::optional<std::chrono::milliseconds> until; // SetState: back to the state before, this later
    bool newId = false; // Restart
    std::vector<FaultRule> rules; // AddFaults
    std::vector<std::string> ruleIds; // RemoveFaults; empty: every rule
    std::string text; // Mark
    std::chrono::milliseconds timeout{ 60000 }; // WaitForClient: real time, whatever the speed
    std::vector<ScenarioStep> steps; // Repeat
};

// A scenario: steps that run a waiting room by themselves.
struct Scenario {
    std::string name;
    std::string description;
    // The scenario runs at least this long, so that its "on" steps keep reacting.
    std::chrono::milliseconds duration{ 0 };
    std::vector<ScenarioStep> steps;
};

const char *stepActionName(StepAction action);

} // namespace kelvara::sim
