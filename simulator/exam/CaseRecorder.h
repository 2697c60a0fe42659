#pragma once

#include "exam/CaseTimeline.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// What the device's thread tells the exam during a case, kept until the case's run reads it: the
// scenario's steps as they ran, its end, and the changes of the patient list. Any thread.
class CaseRecorder
{
public:
    using Clock = std::chrono::steady_clock;

    // A new case begins at `start`: what was recorded goes.
    void begin(Clock::time_point start);
    void stepRan(const std::string &label);
    void stepsEnded();
    void listChanged(bool clientRegistered);

    // Copies what was recorded into `timeline`.
    void fill(CaseTimeline &timeline) const;

private:
    CaseTimeline::Ms sinceStart() const;

    mutable std::mutex m_mutex;
    Clock::time_point m_start = Clock::now();
    std::vector<CaseTimeline::StepRan> m_steps;
    std::optional<CaseTimeline::Ms> m_stepsEnd;
    std::vector<CaseTimeline::ListChange> m_listChanges;
};

} // namespace kelvara::sim
