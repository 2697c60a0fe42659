/*
 * Tests ScenarioEngine by driving it with an explicit clock and recording what it asks a device to
 * do. RecordedActions plays the device: the engine calls run for each due step, arrival or state
 * return, and reads state and queues back from it. Each test builds a Scenario from inline JSON
 * with scenario() and constructs the engine with a random seed. It then calls begin, moves time
 * with advance and feeds traffic with onEvent. Finally it checks the recorded entries, held waits
 * and counts.
 */
#include "scenario/ScenarioEngine.h"
#include "scenario/ScenarioFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Keeps every run with its time, the way a device would carry it out, and plays the device's state
// and queues.
class RecordedActions : public ScenarioActions
{
public:
    // One recorded run: the step's label with what happened, and the time the engine scheduled it
    // for, not the time advance was called with. Defaulted equality lets whole lists be compared
    // at once.
    struct Entry {
        std::string what; // "label action", "label arrival", "label back"
        Ms time;
        bool operator==(const Entry &) const = default;
    };

    // Builds the entry text from the label and the run's kind, and mirrors state changes so
    // state() reports what a device would be in. A setState step and a state return both overwrite
    // m_state. A patient carried by the run is kept in its own list, in run order.
    void run(const StepRun &run) override
    {
        std::string what = run.label + " ";
        switch (run.kind) {
        case StepRun::Kind::Step:
            what += stepActionName(run.step->action);
            if (run.step->action == StepAction::SetState) {
                m_state = run.step->state;
            }
            break;
        case StepRun::Kind::Arrival:
            what += "arrival";
            break;
        case StepRun::Kind::StateBack:
            what += std::string("back to ") + std::string(stateText(*run.stateBack));
            m_state = *run.stateBack;
            break;
        }
        entries.push_back({ what, run.scheduled });
        if (run.patient) {
            patients.push_back(*run.patient);
        }
    }
    // The engine reads state and queues back through these; queueList stays empty unless a test
    // fills it.
    std::optional<OperatingState> state() override { return m_state; }
    std::vector<std::int32_t> queues() override { return queueList; }

    std::vector<Entry> entries;
    std::vector<TPacient> patients;
    std::vector<std::int32_t> queueList;

private:
    // Starts as Normal; only run changes it.
    std::optional<OperatingState> m_state = OperatingState::Normal;
};

using Entries = std::vector<RecordedActions::Entry>;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints each entry as
// its text and its time in milliseconds.
void PrintTo(const RecordedActions::Entry &entry, std::ostream *out)
{
    *out << entry.what << " @" << entry.time.count();
}

// Wraps the steps array into a scenario object. extra is pasted verbatim before "steps", so it
// must end with a comma, as in the duration used below. Errors throw from readScenario with "test"
// as the source name.
Scenario scenario(const std::string &steps, const std::string &extra = {})
{
    return readScenario(R"({)" + extra + R"("steps":)" + steps + "}", "test");
}

// Runs the scenario to its end by moving time from one due step to the next; no waiting.
void runToEnd(ScenarioEngine &engine)
{
    engine.begin();
    // When nothing is due, advancing to now lets the engine close the scenario. The turn cap turns
    // a scenario that never ends into a failed assertion instead of a hang.
    for (int turn = 0; turn < 100000 && !engine.finished(); ++turn) {
        engine.advance(engine.nextTime().value_or(engine.now()));
    }
    ASSERT_TRUE(engine.finished());
}

TEST(ScenarioEngine, AtAfterAndEveryRunWhenDue)
{
    RecordedActions actions;
    // Each after counts from when the step before it was reached: 10s, then 15s. The every step
    // starts at 15s, so the next step's after 1s lands at 16s while the every step goes on at 75s
    // and 135s. Step 6 then repeats every 2m from 16s, giving 136s and 256s before its end.
    ScenarioEngine engine(scenario(R"([
        {"do":"start"},
        {"after":"10s","do":"mark","text":"a"},
        {"after":"5s","do":"mark","text":"b"},
        {"every":"1m","count":3,"do":"mark","text":"c"},
        {"after":"1s","do":"mark","text":"d"},
        {"at":"5s","every":"2m","end":"6m","do":"mark","text":"e"},
        {"at":"1m","do":"stop"}
    ])"),
        actions, 1);
    runToEnd(engine);
    // Entries come in time order; at equal times, such as 15s or 16s, the earlier step runs first.
    EXPECT_EQ(actions.entries,
        (Entries{ { "1 start", 0s }, { "2 mark", 10s }, { "3 mark", 15s }, { "4 mark", 15s }, { "5 mark", 16s },
            { "6 mark", 16s }, // "at" 5s is past when it is reached: it runs at once
            { "7 stop", 60s }, { "4 mark", 75s }, { "4 mark", 135s }, { "6 mark", 136s }, { "6 mark", 256s } }));
    // stepsRun counts every recorded run, each repetition included.
    EXPECT_EQ(engine.counts().stepsRun, actions.entries.size());
}

// A "waitForClient" step holds the whole scenario, the steps running beside it included, until it
// is released; then the steps go on from the time of the release.
TEST(ScenarioEngine, AWaitForClientHoldsEverythingUntilReleased)
{
    RecordedActions actions;
    ScenarioEngine engine(scenario(R"([
        {"every":"10s","count":5,"do":"mark","text":"tick"},
        {"after":"15s","do":"waitForClient","timeout":"30s"},
        {"after":"1s","do":"mark","text":"after"}
    ])"),
        actions, 1);
    engine.begin();
    // Ticks run at 0s and 10s; at 15s the engine holds and exposes the wait with its timeout.
    engine.advance(15s);
    ASSERT_NE(engine.held(), nullptr);
    EXPECT_EQ(engine.held()->timeout, 30s);
    // While held, advancing to 100s runs nothing, and an event starts nothing.
    engine.advance(100s);
    engine.onEvent({ TrafficEvent::Kind::Registered, "127.0.0.1", 5000, {} }, 100s);
    EXPECT_EQ(engine.nextTime(), std::nullopt) << "nothing is due while it holds";
    EXPECT_FALSE(engine.finished());
    EXPECT_EQ(actions.entries, (Entries{ { "1 mark", 0s }, { "1 mark", 10s }, { "2 waitForClient", 15s } }));

    // Releasing at 15s makes the held time not count. The step after 1s comes at 16s and the ticks
    // resume at 20s, running out at 40s after their five runs.
    engine.release(15s);
    EXPECT_EQ(engine.held(), nullptr);
    for (int turn = 0; turn < 100 && !engine.finished(); ++turn) {
        engine.advance(engine.nextTime().value_or(engine.now()));
    }
    ASSERT_TRUE(engine.finished());
    EXPECT_EQ(actions.entries,
        (Entries{ { "1 mark", 0s }, { "1 mark", 10s }, { "2 waitForClient", 15s }, { "3 mark", 16s }, { "1 mark", 20s },
            { "1 mark", 30s }, { "1 mark", 40s } }));
}

TEST(ScenarioEngine, RepeatRunsItsRoundsInTurnAndStepsThatComeAfter)
{
    RecordedActions actions;
    // Round 1 starts when the repeat runs at 1s: stop at 11s, and start at 15s counted from the
    // round's start, giving 16s. Each next round starts where the last one's final step ran (16s,
    // 31s). The step after the repeat counts its 2s from 46s.
    ScenarioEngine engine(scenario(R"([
        {"do":"repeat","count":3,"after":"1s","steps":[
            {"after":"10s","do":"stop"},
            {"at":"15s","do":"start"}
        ]},
        {"after":"2s","do":"mark","text":"end"}
    ])"),
        actions, 1);
    runToEnd(engine);
    EXPECT_EQ(actions.entries,
        (Entries{ { "1 repeat", 1s }, { "1.1, round 1 of 3 stop", 11s }, { "1.2, round 1 of 3 start", 16s },
            { "1.1, round 2 of 3 stop", 26s }, { "1.2, round 2 of 3 start", 31s }, { "1.1, round 3 of 3 stop", 41s },
            { "1.2, round 3 of 3 start", 46s }, { "2 mark", 48s } }));
}

TEST(ScenarioEngine, UntilSetsTheStateBackAndOnStepsFollowEvents)
{
    RecordedActions actions;
    ScenarioEngine engine(scenario(R"([
        {"on":"register","do":"mark","text":"registered"},
        {"on":"request","request":"PING","after":"2s","count":2,"do":"mark","text":"ping"},
        {"on":"notificationFailed","do":"mark","text":"lost"},
        {"at":"10s","do":"setState","state":"break","until":"30s"}
    ])",
                              R"("duration":"1m",)"),
        actions, 1);
    engine.begin();
    engine.advance(5s);
    EXPECT_TRUE(actions.entries.empty());
    // The PING at 6s schedules its mark for 8s; GETSTATE matches no step.
    engine.onEvent({ TrafficEvent::Kind::Request, "127.0.0.1", 0, "PING" }, 6s);
    engine.onEvent({ TrafficEvent::Kind::Request, "127.0.0.1", 0, "GETSTATE" }, 6s);
    engine.onEvent({ TrafficEvent::Kind::Registered, "127.0.0.1", 4000, {} }, 7s);
    // Runs the mark due at 8s and the setState at 10s, whose until of 30s schedules the return for
    // 40s.
    engine.advance(20s);
    engine.onEvent({ TrafficEvent::Kind::Request, "127.0.0.1", 0, "PING" }, 21s);
    engine.onEvent({ TrafficEvent::Kind::Request, "127.0.0.1", 0, "PING" }, 22s); // a third: over its count
    // Event steps are queued at the event's time plus their after and run on the next advance, so
    // 23s is due before the failure's 25s.
    engine.onEvent({ TrafficEvent::Kind::NotificationFailed, "127.0.0.1", 4000, {} }, 25s);
    EXPECT_EQ(engine.nextTime(), 23s);
    EXPECT_FALSE(engine.finished());
    engine.advance(50s);
    // With every step done, the scenario's duration of 1m is what remains due.
    EXPECT_EQ(engine.nextTime(), 60s) << "the duration keeps it going";
    engine.advance(60s);
    EXPECT_TRUE(engine.finished());
    // Once finished, events schedule nothing.
    engine.onEvent({ TrafficEvent::Kind::Registered, "127.0.0.1", 4000, {} }, 61s);
    EXPECT_FALSE(engine.nextTime()) << "nothing runs once it ended";
    EXPECT_EQ(actions.entries,
        (Entries{ { "1 mark", 7s }, { "2 mark", 8s }, { "4 setState", 10s }, { "2 mark", 23s }, { "3 mark", 25s },
            { "4 back to normal", 40s } }));
    // Four matches: register, the first two PINGs and the failed notification. The third PING and
    // GETSTATE are not counted.
    EXPECT_EQ(engine.counts().eventsMatched, 4u);
}

TEST(ScenarioEngine, ArrivalsComeAtTheirRateAndStopAtTheirEnd)
{
    RecordedActions actions;
    ScenarioEngine engine(scenario(R"([{"do":"arrivals","perHour":60,"for":"100h"}])"), actions, 7);
    runToEnd(engine);
    ASSERT_EQ(actions.entries.front(), (RecordedActions::Entry{ "1 arrivals", 0s }));
    // Every entry but the first is an arrival.
    const std::size_t arrivals = actions.entries.size() - 1;
    // 6000 expected; the standard deviation of a Poisson count is its square root, about 77.
    EXPECT_GT(arrivals, 5700u);
    EXPECT_LT(arrivals, 6300u);
    // Each arrival carries a patient and is counted as added.
    EXPECT_EQ(actions.patients.size(), arrivals);
    EXPECT_EQ(engine.counts().patientsAdded, arrivals);
    Ms previous{ 0 };
    std::size_t longGaps = 0;
    for (std::size_t i = 1; i < actions.entries.size(); ++i) {
        // Times strictly increase and none falls past the 100h end.
        EXPECT_GT(actions.entries[i].time, previous) << i;
        EXPECT_LE(actions.entries[i].time, 100h);
        // Exponential gaps: about e^-2 (13.5 %) are longer than twice the mean.
        longGaps += actions.entries[i].time - previous > 2min ? 1 : 0;
        previous = actions.entries[i].time;
    }
    // With about 6000 arrivals, 13.5% is about 810; the 10% to 17% window leaves room for random
    // spread.
    EXPECT_GT(longGaps, arrivals * 10 / 100);
    EXPECT_LT(longGaps, arrivals * 17 / 100);
}

// The same random start gives the same patients at the same times; another start, others.
TEST(ScenarioEngine, TheSameRandomStartGivesTheSamePatientsAndTimes)
{
    const Scenario morning = scenario(R"([
        {"do":"arrivals","perHour":60,"for":"1h"},
        {"every":"5m","count":3,"do":"addPatient"}
    ])");
    // Runs the shared scenario from a given seed and turns each entry into a line with its time.
    // For every entry but the arrivals step itself, the line also holds the fields of the next
    // recorded patient. Any difference in patients or timing therefore shows in the comparison.
    const auto runFrom = [&](std::uint64_t start) {
        RecordedActions actions;
        // The queue list is filled so the queue ids given to patients are part of what is
        // compared.
        actions.queueList = { 1, 2, 5 };
        ScenarioEngine engine(morning, actions, start);
        runToEnd(engine);
        std::vector<std::string> seen;
        for (std::size_t i = 0, p = 0; i < actions.entries.size(); ++i) {
            std::string line = actions.entries[i].what + " " + std::to_string(actions.entries[i].time.count());
            if (actions.entries[i].what != "1 arrivals") {
                const TPacient &patient = actions.patients.at(p++);
                line += " " + patient.titulPred + "|" + patient.jmeno + "|" + patient.prijmeni + "|" + patient.titulZa
                    + "|" + patient.rc + "|" + std::to_string(patient.frontaId);
            }
            seen.push_back(line);
        }
        return seen;
    };
    const auto first = runFrom(2026);
    // About 60 arrivals in the hour plus three added patients.
    EXPECT_GT(first.size(), 30u);
    EXPECT_EQ(runFrom(2026), first);
    EXPECT_NE(runFrom(2027), first);
}

TEST(ScenarioEngine, RoundsThatTakeNoTimeDoNotNestAndEnd)
{
    RecordedActions actions;
    // The repeat's only step waits for an event, so each round takes no time. The event never
    // comes, so 100000 such rounds must neither nest nor loop for ever, and only the repeat itself
    // is recorded.
    ScenarioEngine engine(
        scenario(R"([{"do":"repeat","count":100000,"steps":[{"on":"register","do":"mark","text":"x"}]}])"), actions, 1);
    engine.begin();
    // 1000 advances at time 0 must be enough to get through every round.
    for (int turn = 0; turn < 1000 && !engine.finished(); ++turn) {
        engine.advance(0s);
    }
    EXPECT_TRUE(engine.finished());
    EXPECT_EQ(actions.entries.size(), 1u) << "the repeat itself";
}

} // namespace

} // namespace kelvara::sim
