/*
 * Runs scenarios against a simulated device on loopback and checks each effect where a client
 * would see it: notifications to a registered listener, replies to requests, and lines in the
 * device's log. The first two tests drive a ScenarioEngine by hand, moving its time with advance()
 * and feeding it traffic events through EventQueue. The rest use ScenarioRunner on the real clock
 * at high speed. They turn the Qt event loop on the test's thread, where the runner lives, until a
 * log line or an end phase appears within a time limit.
 */
#include "device/tests/TestServer.h"
#include "net/tests/NotificationListener.h"
#include "scenario/DeviceActions.h"
#include "scenario/ScenarioEngine.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
#include "scenario/StockScenarios.h"
#include "testsupport/FreePort.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// The reply a device gives to a request from a client it does not know.
constexpr const char *kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";

std::string registerClient(std::uint16_t tcpPort, std::uint16_t listenerPort, const std::string &queues = "[0]")
{
    // A failed round trip becomes the text "no reply", so the comparison fails with a readable
    // message rather than throwing.
    return roundTrip(
        tcpPort, R"({"type":"REGISTER","port":)" + std::to_string(listenerPort) + R"(,"queues":)" + queues + "}")
        .value_or("no reply");
}

std::string getState(std::uint16_t tcpPort)
{
    return roundTrip(tcpPort, R"({"type":"GETSTATE"})").value_or("no reply");
}

bool contains(const std::optional<std::string> &text, const std::string &part)
{
    // False when there is no text, so a missing message fails the check instead of throwing.
    return text && text->find(part) != std::string::npos;
}

// Hands the device's traffic events, which come on connection threads, to the test's thread.
class EventQueue
{
public:
    explicit EventQueue(SimulatedDevice &device)
        : m_device(device)
        , m_id(device.addTrafficListener([this](const TrafficEvent &event) {
            // Called on connection threads, so the push is under the mutex.
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }))
    {
    }
    ~EventQueue() { m_device.removeTrafficListener(m_id); }

    void feed(ScenarioEngine &engine, std::chrono::milliseconds now)
    {
        std::deque<TrafficEvent> events;
        {
            std::lock_guard lock(m_mutex);
            // Swapped out under the lock and fed outside it, so connection threads are not held
            // while the engine works.
            events.swap(m_events);
        }
        for (const TrafficEvent &event : events) {
            // Every event gets the one scenario time the test chooses.
            engine.onEvent(event, now);
        }
    }

private:
    SimulatedDevice &m_device;
    const int m_id;
    std::mutex m_mutex;
    std::deque<TrafficEvent> m_events;
};

// Every kind of step, run on a device on loopback by moving the scenario's time, and each effect
// seen where a client sees it: in its notifications and in the replies to its requests.
TEST(ScenarioOnADevice, EveryKindOfStepShowsOnTheWire)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    const std::uint16_t port = server.port();
    NotificationListener client;
    // Queue 4, so a generated patient with no queue of its own goes to this client's queue.
    ASSERT_EQ(registerClient(port, client.port(), "[4]"), R"({"type":"OK"})");
    const std::string originalId = device.id();

    DeviceActions actions(device);
    ScenarioEngine engine(readScenario(R"({"name":"all kinds","steps":[
        {"do":"addPatient","patient":{"title":"MUDr.","firstName":"Ji\u0159\u00ed","lastName":"Dvo\u0159\u00e1k","queueID":2}},
        {"after":"1m","do":"addPatient"},
        {"after":"1m","do":"updatePatient","patient":"first","state":"Cleared","departure":"now"},
        {"after":"1m","do":"setState","state":"break","until":"5m"},
        {"after":"1m","do":"addFaults","rules":[{"id":"busy","where":"tcp","what":"nok","types":["GETSTATE"],
            "message":"Zaneprazdnen","code":"9"}]},
        {"after":"1m","do":"removeFaults","ids":["busy"]},
        {"after":"1m","do":"mark","text":"half way"},
        {"after":"5m","do":"restart"},
        {"after":"1m","do":"stop"},
        {"after":"1m","do":"start"},
        {"after":"1m","do":"restart","newId":true}
    ]})",
                              "all.json"),
        actions, 42);
    engine.begin();

    // advance(t) runs every step due up to scenario time t. The steps are a minute apart, except
    // the 5 min before the restart at 11 min, so each call below reaches the next step.
    engine.advance(0min);
    const auto fixed = client.nextMessage();
    EXPECT_TRUE(contains(
        fixed, "\"title\":\"MUDr.\",\"firstName\":\"Ji\xC5\x99\xC3\xAD\",\"lastName\":\"Dvo\xC5\x99\xC3\xA1k\""))
        << fixed.value_or("nothing");
    EXPECT_TRUE(contains(fixed, "\"queueID\":2"));

    engine.advance(1min);
    const auto generated = client.nextMessage();
    ASSERT_EQ(device.patients().size(), 2u);
    const TPacient made = device.patients().back();
    EXPECT_FALSE(made.jmeno.empty());
    EXPECT_TRUE(contains(generated, "\"firstName\":\"" + made.jmeno + "\",\"lastName\":\"" + made.prijmeni + "\""))
        << "the generated name arrives whole, in UTF-8: " << generated.value_or("nothing");
    EXPECT_TRUE(contains(generated, "\"queueID\":4")) << "the registered client's queue";

    engine.advance(2min);
    const auto cleared = client.nextMessage();
    // "first" picks the first waiting patient, the one the first step added, which the device
    // numbered 2.
    EXPECT_TRUE(contains(cleared, "\"id\":2,")) << "the first waiting patient";
    EXPECT_TRUE(contains(cleared, "\"state\":\"Cleared\"")) << cleared.value_or("nothing");
    EXPECT_FALSE(contains(cleared, "\"departure\":\"30/12/1899")) << "departed now";

    engine.advance(3min);
    EXPECT_EQ(client.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})");
    EXPECT_EQ(getState(port), R"({"type":"STATE","state":"break","until":"0"})");

    // At 4 min the fault rule answers GETSTATE with NOK; at 5 min it is removed.
    engine.advance(4min);
    EXPECT_EQ(getState(port), R"({"type":"NOK","message":"Zaneprazdnen","code":"9"})");
    engine.advance(5min);
    EXPECT_EQ(getState(port), R"({"type":"STATE","state":"break","until":"0"})") << "the rule is gone";

    engine.advance(6min);
    EXPECT_EQ(server.log.count("Scenario step 7: mark: half way"), 1u);
    // A mark only logs; the client hears nothing.
    EXPECT_TRUE(client.silent());

    engine.advance(8min);
    // At 8 min, 5 min after the setState step, the state is back to normal and the client is told.
    EXPECT_EQ(client.nextMessage(), R"({"type":"STATE","state":"normal"})") << "back after \"until\"";

    engine.advance(11min);
    EXPECT_EQ(device.clients().size(), 0u);
    EXPECT_EQ(getState(port), kNotRegistered) << "a restarted device forgot its clients";
    EXPECT_EQ(device.patients().size(), 2u) << "and kept its patients";
    EXPECT_EQ(device.id(), originalId);
    // Registered again, so the later steps can still be seen.
    ASSERT_EQ(registerClient(port, client.port(), "[4]"), R"({"type":"OK"})");
    EXPECT_EQ(getState(port), R"({"type":"STATE","state":"normal"})");

    engine.advance(12min);
    // A stopped device refuses connections, so the round trip throws within its 2 s limit.
    EXPECT_THROW(roundTrip(port, R"({"type":"GETSTATE"})", "127.0.0.1", 2s), std::exception) << "stopped: refused";
    engine.advance(13min);
    EXPECT_EQ(getState(port), R"({"type":"STATE","state":"normal"})") << "started; registrations outlive a stop";
    engine.advance(14min);
    // A restart with a new identifier also forgets the client again.
    EXPECT_NE(device.id(), originalId);
    EXPECT_EQ(getState(port), kNotRegistered);
    EXPECT_TRUE(engine.finished());

    // The log marks every step as it ran.
    for (const char *line :
        { "Scenario step 1: addPatient: patient 2 MUDr. Ji\xC5\x99\xC3\xAD Dvo\xC5\x99\xC3\xA1k, queue 2",
            "Scenario step 3: updatePatient: patient 2", "Scenario step 4: setState break",
            "Scenario step 4: state back to normal", "Scenario step 5: addFaults: busy",
            "Scenario step 6: removeFaults: busy", "Scenario step 8: restart", "Scenario step 9: stop",
            "Scenario step 10: start", "Scenario step 11: restart with a new identifier" }) {
        // Steps 2 and 7 are not in the list: the generated name is not known in advance, and the
        // mark's line was checked above.
        EXPECT_EQ(server.log.count(line), 1u) << line;
    }
}

// "on" steps follow what the clients do: a registration, a request of a type, a failed notification.
TEST(ScenarioOnADevice, OnStepsFollowTheClients)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    EventQueue events(device);
    DeviceActions actions(device);
    ScenarioEngine engine(readScenario(R"({"duration":"1h","steps":[
        {"on":"register","count":1,"do":"addPatient","patient":{"firstName":"Eva"}},
        {"on":"request","request":"PING","do":"mark","text":"pinged"},
        {"on":"notificationFailed","do":"mark","text":"a client missed it"}
    ]})",
                              "on.json"),
        actions, 1);
    engine.begin();
    NotificationListener client;
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    // The registration's event is fed at 1 s, then advance() runs what it made due.
    events.feed(engine, 1s);
    engine.advance(1s);
    EXPECT_TRUE(contains(client.nextMessage(), "\"firstName\":\"Eva\"")) << "registered, told of the patient";

    ASSERT_EQ(roundTrip(server.port(), R"({"type":"PING"})").has_value(), true);
    events.feed(engine, 2s);
    engine.advance(2s);
    EXPECT_EQ(server.log.count("Scenario step 2: mark: pinged"), 1u);

    // A client on a closed port makes the next notification fail, which raises notificationFailed;
    // the real client still gets its own notification.
    registerDirectly(device.registeredClients(), "127.0.0.1", testing::closedTcpPort());
    device.setState(OperatingState::Break);
    EXPECT_TRUE(client.nextMessage());
    events.feed(engine, 3s);
    engine.advance(3s);
    EXPECT_EQ(server.log.count("Scenario step 3: mark: a client missed it"), 1u);
    EXPECT_EQ(server.log.count("Scenario step 1: addPatient: patient 2 Eva, queue -1"), 1u)
        << "one registration's worth: its count was 1";
}

// Runs until the runner's scenario ends, turning the event loop; bounded.
bool runUntilEnded(ScenarioRunner &runner, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        // Each turn handles events for up to 20 ms, so the runner's timers fire on this thread.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const auto phase = runner.status().phase;
        if (phase == ScenarioStatus::Phase::Finished || phase == ScenarioStatus::Phase::Stopped) {
            return true;
        }
    }
    return false;
}

// A stock scenario on a real clock, much faster: the device restarts, the client that registers
// again is heard again, and the log shows every restart.
TEST(ScenarioOnADevice, TheRestartsScenarioRunsFastOnTheClock)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    const std::string firstId = device.id();
    // Random start 5 makes the generated patients the same on every run.
    ScenarioRunner runner(device, 5);
    std::vector<StepTimingRecord> records;
    runner.setStepObserver([&](const StepTimingRecord &record) { records.push_back(record); });
    runner.run(loadScenario("restarts"), 20000); // 30 minutes in about 0.1 s
    ASSERT_TRUE(runUntilEnded(runner, 30s));
    const ScenarioStatus status = runner.status();
    EXPECT_EQ(status.phase, ScenarioStatus::Phase::Finished);
    EXPECT_EQ(status.name, "restarts");
    EXPECT_GE(status.elapsed, 30min);
    EXPECT_EQ(server.log.count("Scenario step 3.3, round 3 of 3: restart with a new identifier"), 1u);
    EXPECT_EQ(server.log.count("Scenario step 3.1, round 2 of 3: restart"), 1u);
    EXPECT_NE(device.id(), firstId);
    EXPECT_TRUE(device.status().serving);
    ASSERT_FALSE(records.empty());
    for (const StepTimingRecord &record : records) {
        EXPECT_GE(record.actual, record.scheduled) << record.label << ": nothing runs early";
    }
    // The device had no patients before, so all of them were added by the scenario.
    EXPECT_EQ(status.counts.patientsAdded, device.patients().size());
}

// The runner hands the device's events, which come on connection threads, to its "on" steps, and
// none while it is paused.
TEST(ScenarioOnADevice, TheRunnerPassesEventsToOnStepsWhileRunning)
{
    TestServer server;
    ScenarioRunner runner(server.device, 1);
    runner.run(
        readScenario(R"({"duration":"1h","steps":[{"on":"register","do":"mark","text":"welcome"}]})", "on.json"));
    NotificationListener client;
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    // Turns the loop until the mark is logged count times, for at most 10 s; true only at exactly
    // count.
    const auto seen = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (server.log.count("Scenario step 1: mark: welcome") < count && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return server.log.count("Scenario step 1: mark: welcome") == count;
    };
    EXPECT_TRUE(seen(1));
    // Paused, the runner stops forwarding, so this registration is dropped rather than kept for
    // later.
    runner.pause();
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    // Gives an event from the registration time to arrive before the resume.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    runner.resume();
    EXPECT_TRUE(seen(1)) << "the registration while paused was not taken";
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    EXPECT_TRUE(seen(2));
    // Two matched: the first registration and the one after the resume.
    EXPECT_EQ(runner.status().counts.eventsMatched, 2u);
    runner.stop();
}

// Turns the device's event loop until `done`; false when it is not so within `limit`.
bool turnUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 10s)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

bool logged(TestServer &server, const std::string &line, std::chrono::milliseconds limit = 10s)
{
    return turnUntil([&] { return server.log.count(line) > 0; }, limit);
}

// A "waitForClient" step holds the scenario, its time standing still, until a client registers;
// one registered already lets it go on at once; none within the time-out stops it, and a pause
// stops the time-out's clock too.
TEST(ScenarioOnADevice, AWaitForClientHoldsTheScenarioUntilARegistration)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    ScenarioRunner runner(device, 1);
    const Scenario held = readScenario(R"({"steps":[{"do":"mark","text":"a"},{"do":"waitForClient","timeout":"20s"},
        {"do":"addPatient"},{"after":"1h","do":"mark","text":"late"}]})",
        "wait.json");
    // At speed 1000 the 1 h step is 3.6 s away, so elapsed time under an hour shows the steps
    // after the wait counted from its end.
    runner.run(held, 1000);
    ASSERT_TRUE(logged(server, "Scenario step 2: waiting for a client to register, at most 20 s"));
    EXPECT_TRUE(runner.status().waitingForClient);
    const auto frozen = runner.status().elapsed;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Turning the loop for 50 ms does not move a held run's elapsed time.
    EXPECT_EQ(runner.status().elapsed, frozen) << "its time stands still";
    EXPECT_TRUE(device.patients().empty());

    NotificationListener client;
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    // The addPatient after the wait runs once the registration releases it.
    ASSERT_TRUE(turnUntil([&] { return !device.patients().empty(); }));
    EXPECT_TRUE(contains(client.nextMessage(), R"("type":"UPDATEPATIENT")"));
    const std::vector<std::string> lines = server.log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [&](const std::string &line) {
                      return line.starts_with(
                          "Scenario step 2: 127.0.0.1:" + std::to_string(client.port()) + " registered after ");
                  }),
        1);
    EXPECT_FALSE(runner.status().waitingForClient);
    EXPECT_LT(runner.status().elapsed, 1h) << "the steps after the wait count from its end";
    runner.stop();

    // Registered already: on at once.
    runner.run(held, 1000);
    ASSERT_TRUE(logged(server, "Scenario step 2: a client is registered already"));
    runner.stop();

    // None within the time-out: the scenario stops. Paused, the time-out waits too.
    device.clearClients();
    runner.run(
        readScenario(R"({"steps":[{"do":"waitForClient","timeout":"300ms"},{"do":"mark","text":"b"}]})", "w"), 1);
    ASSERT_TRUE(logged(server, "Scenario step 1: waiting for a client to register, at most 0.3 s"));
    runner.pause();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // Paused inside the 300 ms time-out; 500 ms more with no time-out line shows its clock stood
    // still.
    EXPECT_FALSE(logged(server, "Scenario step 1: no client registered within 0.3 s", 500ms));
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Paused);
    runner.resume();
    EXPECT_TRUE(runner.status().waitingForClient);
    // After the resume the remaining time runs out with no client, and the run ends as Stopped
    // without its second step.
    ASSERT_TRUE(logged(server, "Scenario step 1: no client registered within 0.3 s"));
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Stopped);
    EXPECT_FALSE(runner.status().waitingForClient);
    EXPECT_EQ(server.log.count("Scenario step 2: mark: b"), 0u);
}

// Held before its first step, as --wait-for-client and POST /scenario hold a stock scenario.
TEST(ScenarioOnADevice, AScenarioWaitsForItsClientBeforeItsFirstStep)
{
    TestServer server;
    ScenarioRunner runner(server.device, 1);
    // The third argument is a 20 s start wait, so the first step must not run before a client
    // registers.
    runner.run(readScenario(R"({"steps":[{"do":"mark","text":"first"}]})", "w"), 1, 20s);
    ASSERT_TRUE(logged(server, "Scenario start: waiting for a client to register, at most 20 s"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(server.log.count("Scenario step 1: mark: first"), 0u);
    NotificationListener client;
    ASSERT_EQ(registerClient(server.port(), client.port()), R"({"type":"OK"})");
    ASSERT_TRUE(logged(server, "Scenario step 1: mark: first"));
    ASSERT_TRUE(runUntilEnded(runner, 10s));
    EXPECT_EQ(runner.status().phase, ScenarioStatus::Phase::Finished);
}

// The same random start on two devices gives the same patients in the same order.
TEST(ScenarioOnADevice, TheSameRandomStartGivesTheSamePatientsOnTwoDevices)
{
    const auto namesFrom = [](std::uint64_t start) {
        // Each call builds a fresh server and runner, so only the random start decides the
        // patients.
        TestServer server;
        ScenarioRunner runner(server.device, start);
        // 120 per hour for an hour at speed 50000 takes about 72 ms of real time.
        runner.run(readScenario(R"({"steps":[{"do":"arrivals","perHour":120,"for":"1h"}]})", "a.json"), 50000);
        EXPECT_TRUE(runUntilEnded(runner, 30s));
        std::vector<std::string> names;
        for (const TPacient &patient : server.device.patients()) {
            names.push_back(patient.titulPred + " " + patient.jmeno + " " + patient.prijmeni + " " + patient.rc);
        }
        return names;
    };
    const auto first = namesFrom(77);
    EXPECT_GT(first.size(), 60u);
    EXPECT_EQ(namesFrom(77), first);
    // A different start gives a different list.
    EXPECT_NE(namesFrom(78), first);
}

} // namespace

} // namespace kelvara::sim
