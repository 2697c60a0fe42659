#pragma once

#include "control/ControlRoute.h"

#include <string_view>
#include <vector>

namespace kelvara::sim {

class ScenarioRunner;

// The control API's scenario: one under way at a time, started, paused, resumed and ended. A
// device without a runner answers every scenario route with 503 (the table checks it once, before
// any operation runs).
//
// Thread contract: any thread, several at once (the runner serializes itself).
class ScenarioApi
{
public:
    explicit ScenarioApi(ScenarioRunner *scenarios);

    std::vector<ControlRoute> routes();

    // POST /scenario with {"stock":NAME} or {"scenario":{...}}, and "speed" (default 1): starts it,
    // in place of one under way; 201 with the status; 400 with the reason (the step's place) for a
    // scenario that cannot be used.
    ApiReply startScenario(std::string_view body);
    // GET /scenario: {"phase","name","speed","lastStep","elapsedMs","nextStepAtMs","stepsRun",
    // "patientsAdded","eventsMatched","waitingForClient"}.
    ApiReply scenario() const;
    // DELETE /scenario: ends the scenario under way; the status; 409 when none runs.
    ApiReply stopScenario();
    // POST /scenario/pause and /scenario/resume: the status; 409 when it is not running or paused.
    ApiReply pauseScenario();
    ApiReply resumeScenario();

private:
    ScenarioRunner *const m_scenarios;
};

} // namespace kelvara::sim
