#pragma once

#include "device/TrafficEvent.h"
#include "scenario/PatientGenerator.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioActions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <vector>

namespace kelvara::sim {

// Decides when each step of a scenario runs. Time is an argument (scenario time, from its start),
// so a test moves it instead of waiting and a runner maps it to the clock at any speed. Every step
// that is due runs through ScenarioActions, in the order of its time and then of its scheduling.
//
// A block (the scenario, or one round of a repeat) runs its steps in turn: a step is reached once the
// step before it ran ("every": its first run; "on": at once, it waits in the background), and runs
// "at" its time of the block or "after" its delay. A repeat's next round starts when its last step
// ran. The scenario ends when its last step ran, every "every" step and pending arrival or state
// return is done, and its "duration" has passed. A "waitForClient" step holds it (nothing runs)
// until the caller releases it.
//
// Thread contract: one thread at a time.
class ScenarioEngine
{
public:
    using Ms = std::chrono::milliseconds;
    // The most runs that one scenario schedules in all; a scenario that would make more (a repeat
    // of a million rounds inside another) ends there, with cut() set.
    static constexpr std::uint64_t kMaxTasks = 20000000;
    // The most runs that one advance() makes; the rest wait for the next call.
    static constexpr std::size_t kMaxTasksPerAdvance = 10000;

    struct Counts {
        std::uint64_t stepsRun = 0; // runs of steps, each run of an "every" or "on" step counted
        std::uint64_t patientsAdded = 0;
        std::uint64_t eventsMatched = 0;
    };

    ScenarioEngine(Scenario scenario, ScenarioActions &actions, std::uint64_t randomStart);
    ~ScenarioEngine();

    ScenarioEngine(const ScenarioEngine &) = delete;
    ScenarioEngine &operator=(const ScenarioEngine &) = delete;

    // Reaches the first step at scenario time 0 (running nothing yet).
    void begin();
    // Runs every step due at or before `now`, in order; time never goes back.
    void advance(Ms now);
    // An event that the device saw at `now`: the "on" steps waiting for it are scheduled.
    void onEvent(const TrafficEvent &event, Ms now);

    // A "waitForClient" step ran: the scenario holds there, nothing runs and nothing is due, until
    // release() reaches the step after it at `now`. The step that holds it, while it does.
    const ScenarioStep *held() const { return m_hold ? m_hold->step : nullptr; }
    void release(Ms now);

    // When the next step is due; none when the scenario has finished.
    std::optional<Ms> nextTime() const;
    bool finished() const;
    Ms now() const { return m_now; }
    Counts counts() const { return m_counts; }
    // The label of the step that ran last; empty before the first.
    const std::string &lastLabel() const { return m_lastLabel; }
    const Scenario &scenario() const { return m_scenario; }
    // The scenario reached kMaxTasks and the runs beyond were dropped.
    bool cut() const { return m_cut; }

private:
    struct Frame;
    struct Task {
        Ms time;
        std::uint64_t order;
        std::function<void(Ms)> work;
    };
    struct Later {
        bool operator()(const Task &a, const Task &b) const
        {
            return a.time != b.time ? a.time > b.time : a.order > b.order;
        }
    };
    struct Trigger {
        Frame *frame;
        std::size_t index;
        std::optional<std::uint64_t> remaining;
    };
    struct Hold {
        const ScenarioStep *step;
        Frame *frame;
        std::size_t next; // the index of the step after it
    };

    void schedule(Ms time, std::function<void(Ms)> work);
    void reach(Frame *frame, std::size_t index, Ms now);
    void runThenContinue(Frame *frame, std::size_t index, Ms time);
    void runEvery(Frame *frame, std::size_t index, Ms time, std::uint64_t round, std::optional<Ms> endAt);
    void arrival(const ScenarioStep &step, const std::string &label, Ms time, Ms until);
    void runStep(Frame *frame, std::size_t index, Ms time);
    void endRound(Frame *frame, Ms now);
    std::string labelOf(const Frame *frame, const ScenarioStep &step) const;
    static bool matches(const ScenarioStep &step, const TrafficEvent &event);

    const Scenario m_scenario;
    ScenarioActions &m_actions;
    PatientGenerator m_generator;
    std::vector<std::unique_ptr<Frame>> m_frames;
    std::priority_queue<Task, std::vector<Task>, Later> m_tasks;
    std::vector<Trigger> m_triggers;
    std::optional<Hold> m_hold;
    std::uint64_t m_order = 0;
    Ms m_now{ 0 };
    bool m_begun = false;
    bool m_lastStepRan = false;
    bool m_cut = false;
    Counts m_counts;
    std::string m_lastLabel;
};

} // namespace kelvara::sim
