/*
 * Keeps, under one mutex, what a case recorded as times since its start: each step run, the first
 * end of the steps, and each list change. begin empties it all for a new case, and fill copies it
 * out.
 */
#include "exam/CaseRecorder.h"

namespace kelvara::sim {

void CaseRecorder::begin(Clock::time_point start)
{
    std::lock_guard lock(m_mutex);
    m_start = start;
    m_steps.clear();
    m_stepsEnd.reset();
    m_listChanges.clear();
}

CaseTimeline::Ms CaseRecorder::sinceStart() const
{
    // Every caller holds the mutex, since begin can move m_start.
    return std::chrono::duration_cast<CaseTimeline::Ms>(Clock::now() - m_start);
}

void CaseRecorder::stepRan(const std::string &label)
{
    std::lock_guard lock(m_mutex);
    m_steps.push_back({ label, sinceStart() });
}

void CaseRecorder::stepsEnded()
{
    std::lock_guard lock(m_mutex);
    // Only the first end counts until the next begin.
    if (!m_stepsEnd) {
        m_stepsEnd = sinceStart();
    }
}

void CaseRecorder::listChanged(bool clientRegistered)
{
    std::lock_guard lock(m_mutex);
    m_listChanges.push_back({ sinceStart(), clientRegistered });
}

void CaseRecorder::fill(CaseTimeline &timeline) const
{
    std::lock_guard lock(m_mutex);
    timeline.steps = m_steps;
    // With no end recorded, the timeline keeps any stepsEnd it already holds.
    if (m_stepsEnd) {
        timeline.stepsEnd = m_stepsEnd;
    }
    timeline.listChanges = m_listChanges;
}

} // namespace kelvara::sim
