#pragma once

#include "exam/CaseRecorder.h"
#include "exam/CaseResult.h"
#include "exam/ExamSettings.h"

#include <atomic>

namespace kelvara::sim {

class ScenarioRunner;
class SimulatedDevice;

// Runs one case on the device with the client under test and judges it: brings the device back
// (launch: a whole reset; wait: everything but the registrations), sets the case's setup up,
// starts the client (launch), runs the case's steps through the scenario runner once its start
// came, and asks the evaluators until each decided or the case's limit passed; then ends the
// client (launch) and gives the verdict with the evidence.
//
// Called on the exam's own thread (a QThread, for the client's process), never on the device's:
// it waits for the device's thread, which must turn its event loop meanwhile. `recorder` is fed by
// the device's thread (see ExamRunner).
class CaseRun
{
public:
    CaseRun(const ExamCase &examCase, SimulatedDevice &device, ScenarioRunner &scenarios, CaseRecorder &recorder,
        const ExamSettings &settings, const std::atomic<bool> &cancelled);

    CaseResult run();

private:
    const ExamCase &m_case;
    SimulatedDevice &m_device;
    ScenarioRunner &m_scenarios;
    CaseRecorder &m_recorder;
    const ExamSettings &m_settings;
    const std::atomic<bool> &m_cancelled;
};

// The verdict of a case from its expectations' judgements: within the case it only gets worse, the
// first reason at the worst level kept; a "should" expectation (or case) that fails is non-strict;
// a capability the client never used during the case makes it not-applicable. Exposed for tests.
void settleVerdict(CaseResult &result, const CaseTimeline &timeline);

// The replay of a case: {"scenario": the case's setup as steps at its start, then its steps;
// "randomStart"; "command": how to run it}; null when the case has neither setup nor steps.
JsonValue caseReplayJson(const ExamCase &examCase, std::uint64_t randomStart);

} // namespace kelvara::sim
