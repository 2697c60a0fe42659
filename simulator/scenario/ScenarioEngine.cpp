/*
 * Runs a Scenario in scenario time on a queue of timed tasks that advance pops when due. reach
 * walks a block's steps and schedules each by its timing. runStep builds the StepRun and hands it
 * to ScenarioActions. Blocks are Frames: the scenario and each repeat body, owned by m_frames so
 * that pointers captured in tasks stay valid. "On" steps become triggers that onEvent fires, and a
 * WaitForClient step sets a hold that freezes time until release. begin must be called before
 * events count.
 */
#include "scenario/ScenarioEngine.h"

#include <algorithm>

namespace kelvara::sim {

// A block being walked: start is its time origin for At and end times, and is reset each round.
// round counts finished rounds out of rounds. parent and parentIndex say where to continue once
// the last round ends.
struct ScenarioEngine::Frame {
    const std::vector<ScenarioStep> *steps = nullptr;
    Ms start{ 0 };
    std::uint64_t round = 0;
    std::uint64_t rounds = 1;
    Frame *parent = nullptr;
    std::size_t parentIndex = 0;
};

ScenarioEngine::ScenarioEngine(Scenario scenario, ScenarioActions &actions, std::uint64_t randomStart)
    : m_scenario(std::move(scenario))
    , m_actions(actions)
    , m_generator(randomStart)
{
}

ScenarioEngine::~ScenarioEngine() = default;

void ScenarioEngine::begin()
{
    // Calling begin again does nothing, so the steps are never scheduled twice.
    if (m_begun) {
        return;
    }
    m_begun = true;
    // Frames live in unique_ptrs, so growing m_frames never moves a Frame that a queued task
    // points to.
    auto top = std::make_unique<Frame>();
    top->steps = &m_scenario.steps;
    Frame *frame = top.get();
    m_frames.push_back(std::move(top));
    reach(frame, 0, Ms(0));
}

void ScenarioEngine::schedule(Ms time, std::function<void(Ms)> work)
{
    // m_order counts every task ever scheduled. Past kMaxTasks, new work is dropped and m_cut lets
    // the scenario count as finished without its last step.
    if (m_order >= kMaxTasks) {
        m_cut = true;
        return;
    }
    // A time already passed is moved up to m_now, so nothing is scheduled in the past. m_order
    // also gives each task its sequence number.
    m_tasks.push({ std::max(time, m_now), m_order++, std::move(work) });
}

void ScenarioEngine::advance(Ms now)
{
    // At most kMaxTasksPerAdvance at once, so that a caller's event loop keeps turning; the rest
    // stay due for the next call.
    for (std::size_t ran = 0; !m_hold && ran < kMaxTasksPerAdvance && !m_tasks.empty() && m_tasks.top().time <= now;
         ++ran) {
        // The task is copied because top refers to the element that pop removes.
        Task task = m_tasks.top();
        m_tasks.pop();
        m_now = std::max(m_now, task.time);
        // Tasks run with their own scheduled time, not now: advance(5000) runs tasks due at 1000
        // and 3000 as times 1000 and 3000.
        task.work(task.time);
    }
    // The clock jumps to now only once nothing due is left. If the per-call limit stopped early,
    // m_now stays at the last task run.
    if (!m_hold && (m_tasks.empty() || m_tasks.top().time > now)) {
        m_now = std::max(m_now, now);
    }
}

void ScenarioEngine::release(Ms now)
{
    if (!m_hold) {
        return;
    }
    // The hold is copied before being cleared, because reach may set a new one.
    const Hold hold = *m_hold;
    m_hold.reset();
    m_now = std::max(m_now, now);
    reach(hold.frame, hold.next, m_now);
}

void ScenarioEngine::onEvent(const TrafficEvent &event, Ms now)
{
    if (!m_begun || finished()) {
        return;
    }
    // While it holds, its time stands still: what the event starts runs after the release.
    if (!m_hold) {
        m_now = std::max(m_now, now);
    }
    for (Trigger &trigger : m_triggers) {
        const ScenarioStep &step = (*trigger.frame->steps)[trigger.index];
        // A trigger without a count fires on every match. One with a count stops once it reaches
        // zero.
        if (!matches(step, event) || (trigger.remaining && *trigger.remaining == 0)) {
            continue;
        }
        if (trigger.remaining) {
            --*trigger.remaining;
        }
        ++m_counts.eventsMatched;
        Frame *frame = trigger.frame;
        const std::size_t index = trigger.index;
        // During a hold m_now is frozen, so the step is timed from the hold's moment but can only
        // run after release.
        schedule(m_now + step.after, [this, frame, index](Ms time) { runStep(frame, index, time); });
    }
}

bool ScenarioEngine::matches(const ScenarioStep &step, const TrafficEvent &event)
{
    switch (step.event) {
    case StepEvent::Register:
        return event.kind == TrafficEvent::Kind::Registered;
    case StepEvent::Request:
        return event.kind == TrafficEvent::Kind::Request && (step.request.empty() || step.request == event.type);
    case StepEvent::NotificationFailed:
        return event.kind == TrafficEvent::Kind::NotificationFailed;
    }
    return false;
}

std::optional<ScenarioEngine::Ms> ScenarioEngine::nextTime() const
{
    // While holding, nothing is due by itself: only release continues.
    if (m_hold) {
        return std::nullopt;
    }
    if (!m_tasks.empty()) {
        return m_tasks.top().time;
    }
    // Once the steps are done but the duration has not passed, the duration is reported as due, so
    // the caller keeps advancing and "on" steps keep reacting.
    if (m_begun && (m_lastStepRan || m_cut) && m_now < m_scenario.duration) {
        return m_scenario.duration;
    }
    return std::nullopt;
}

bool ScenarioEngine::finished() const
{
    return m_begun && (m_lastStepRan || m_cut) && m_tasks.empty() && m_now >= m_scenario.duration;
}

void ScenarioEngine::reach(Frame *frame, std::size_t index, Ms now)
{
    // Walking past the last step ends the block's round.
    if (index >= frame->steps->size()) {
        endRound(frame, now);
        return;
    }
    const ScenarioStep &step = (*frame->steps)[index];
    switch (step.timing) {
    case StepTiming::After:
        schedule(now + step.after, [this, frame, index](Ms time) { runThenContinue(frame, index, time); });
        break;
    case StepTiming::At:
        // An At time that has already passed runs now. Block start 10000, at 5000 and now 20000
        // give 20000.
        schedule(std::max(now, frame->start + step.at),
            [this, frame, index](Ms time) { runThenContinue(frame, index, time); });
        break;
    case StepTiming::Every: {
        const Ms first = step.startsAt ? std::max(now, frame->start + step.at) : now + step.after;
        const std::optional<Ms> endAt = step.end ? std::optional(frame->start + *step.end) : std::nullopt;
        schedule(first, [this, frame, index, endAt](Ms time) { runEvery(frame, index, time, 0, endAt); });
        break;
    }
    case StepTiming::On:
        // An "on" step only registers its trigger and takes no time, so the next step is reached
        // at once.
        m_triggers.push_back({ frame, index, step.count });
        reach(frame, index + 1, now);
        break;
    }
}

void ScenarioEngine::runThenContinue(Frame *frame, std::size_t index, Ms time)
{
    const ScenarioStep &step = (*frame->steps)[index];
    runStep(frame, index, time);
    // The steps after a repeat are reached only from endRound, once its last round has finished.
    if (step.action == StepAction::Repeat) {
        auto child = std::make_unique<Frame>();
        child->steps = &step.steps;
        child->start = time;
        child->rounds = step.count.value_or(1);
        child->parent = frame;
        child->parentIndex = index;
        Frame *inner = child.get();
        m_frames.push_back(std::move(child));
        reach(inner, 0, time);
        return;
    }
    if (step.action == StepAction::WaitForClient) {
        // The walk stops here. release resumes it at the step after the wait.
        m_hold = Hold{ &step, frame, index + 1 };
        return;
    }
    reach(frame, index + 1, time);
}

void ScenarioEngine::runEvery(Frame *frame, std::size_t index, Ms time, std::uint64_t round, std::optional<Ms> endAt)
{
    const ScenarioStep &step = (*frame->steps)[index];
    const bool runs = !endAt || time <= *endAt;
    if (runs) {
        runStep(frame, index, time);
    }
    // Only the first run moves the block on, so the next step's After counts from that first run.
    if (round == 0) {
        reach(frame, index + 1, time);
    }
    const Ms next = time + step.every;
    // With a count, rounds 0 to count-1 are scheduled: every 1000 ms with count 3 from 0 runs at
    // 0, 1000 and 2000. Otherwise runs continue while the next time is within endAt.
    const bool more = step.count ? round + 1 < *step.count : runs && next <= *endAt;
    if (more) {
        schedule(next, [this, frame, index, round, endAt](Ms at) { runEvery(frame, index, at, round + 1, endAt); });
    }
}

void ScenarioEngine::arrival(const ScenarioStep &step, const std::string &label, Ms time, Ms until)
{
    StepRun run;
    run.kind = StepRun::Kind::Arrival;
    run.step = &step;
    run.label = label;
    run.scheduled = time;
    run.patient = m_generator.next(m_actions.queues());
    ++m_counts.patientsAdded;
    m_actions.run(run);
    // Each gap is at least 1 ms, so arrivals always move forward in time.
    const Ms next = time + std::max(Ms(1), m_generator.arrivalGap(step.perHour));
    if (next <= until) {
        // The step is captured by reference: it lives in m_scenario, which the engine owns.
        schedule(next, [this, &step, label, until](Ms at) { arrival(step, label, at, until); });
    }
}

std::string ScenarioEngine::labelOf(const Frame *frame, const ScenarioStep &step) const
{
    if (frame->rounds <= 1) {
        return step.label;
    }
    // For example "3.2, round 2 of 5", where round counts from zero.
    return step.label + ", round " + std::to_string(frame->round + 1) + " of " + std::to_string(frame->rounds);
}

void ScenarioEngine::runStep(Frame *frame, std::size_t index, Ms time)
{
    const ScenarioStep &step = (*frame->steps)[index];
    StepRun run;
    run.step = &step;
    run.label = labelOf(frame, step);
    run.scheduled = time;
    ++m_counts.stepsRun;
    m_lastLabel = run.label;
    std::optional<OperatingState> before;
    switch (step.action) {
    case StepAction::AddPatient:
        // The patient is generated here, before the action, so generator draws follow the order in
        // which steps run.
        if (!step.patient) {
            run.patient = m_generator.next(m_actions.queues());
        }
        ++m_counts.patientsAdded;
        break;
    case StepAction::SetState:
        if (step.until) {
            // The state is read only for steps that restore it, and no restore is scheduled when
            // the device reports none.
            before = m_actions.state();
        }
        break;
    default:
        break;
    }
    m_actions.run(run);
    if (step.action == StepAction::Arrivals) {
        const Ms until = time + step.lasting;
        const Ms first = time + std::max(Ms(1), m_generator.arrivalGap(step.perHour));
        const std::string label = run.label;
        // If the first gap already passes the end of lasting, no patient arrives.
        if (first <= until) {
            schedule(first, [this, &step, label, until](Ms at) { arrival(step, label, at, until); });
        }
    }
    if (step.until && before) {
        const std::string label = run.label;
        const OperatingState back = *before;
        schedule(time + *step.until, [this, &step, label, back](Ms at) {
            StepRun restore;
            restore.kind = StepRun::Kind::StateBack;
            restore.step = &step;
            restore.label = label;
            restore.scheduled = at;
            restore.stateBack = back;
            m_actions.run(restore);
        });
    }
}

void ScenarioEngine::endRound(Frame *frame, Ms now)
{
    if (frame->parent == nullptr) {
        // Ending the top block means the scenario's last step has been reached.
        m_lastStepRan = true;
        return;
    }
    // The round count is incremented before the comparison: rounds 3 stop after the third finished
    // round.
    if (++frame->round < frame->rounds) {
        // Through the task queue, so that rounds of steps that take no time do not nest calls.
        schedule(now, [this, frame](Ms time) {
            // The origin resets each round, so At times count from the round's own start.
            frame->start = time;
            reach(frame, 0, time);
        });
        return;
    }
    // After the last round, the walk continues in the parent with the step after the repeat.
    reach(frame->parent, frame->parentIndex + 1, now);
}

} // namespace kelvara::sim
