/*
 * Exercises the control API's device restart and scenario routes over real HTTP. Each fixture
 * builds a ScenarioRunner on the device's own thread, hands a pointer to it to a ControlServer on
 * a system-picked port, and talks to that server through an httplib client. Teardown runs in
 * reverse order: the client, then the server, then the runner back on the device thread, so no
 * request can reach a runner that is gone. Results are checked in the JSON answers and in log
 * lines captured by LogRecorder.
 */
#include "control/ControlServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/TestServer.h"
#include "scenario/ScenarioRunner.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// A started device on a thread of its own with its scenario runner, and the control API over both.
class ControlScenarioTest : public ::testing::Test
{
protected:
    ControlScenarioTest()
    {
        // The runner is made inside host.run, on the device's thread, and the server below only
        // borrows it through runner.get().
        host.run([this] { runner = std::make_unique<ScenarioRunner>(device, 3); });
        control = std::make_unique<ControlServer>(device, std::nullopt, runner.get());
        // Port 0 lets the system pick a free port, and port() reads it back only after start.
        control->start(0);
        api = std::make_unique<httplib::Client>("127.0.0.1", control->port());
    }
    ~ControlScenarioTest() override
    {
        // The client and the server go before the runner, which they point at, and the runner is
        // destroyed on the thread it was made on.
        api.reset();
        control.reset();
        host.run([this] { runner.reset(); });
    }

    // The answer's status and body.
    std::pair<int, std::string> call(const std::string &method, const std::string &path, const std::string &body = {})
    {
        // Any method other than GET or DELETE is sent as a POST with a JSON content type, and the
        // body is empty when none is given.
        httplib::Result result = method == "GET" ? api->Get(path)
            : method == "DELETE"                 ? api->Delete(path)
                                                 : api->Post(path, body, "application/json");
        // A failed transport gives status 0 with the library's error text, so a status assertion
        // fails and prints the reason.
        if (!result) {
            return { 0, httplib::to_string(result.error()) };
        }
        return { result->status, result->body };
    }

    // Members are built in declaration order: device is a reference into host, and log records
    // that device's journal, so host has to come first.
    DeviceThread host{ loopbackSettings() };
    SimulatedDevice &device = host.device();
    LogRecorder log{ device.journal() };
    std::unique_ptr<ScenarioRunner> runner;
    std::unique_ptr<ControlServer> control;
    std::unique_ptr<httplib::Client> api;
};

bool startsWith(const std::string &text, const std::string &start)
{
    // rfind with position 0 can only match at the start, so this is a prefix test that never scans
    // the rest of the text.
    return text.rfind(start, 0) == 0;
}

// A restart keeps the device id unless "newId" is true, empties the client registry, and accepts
// only POST with a boolean "newId".
TEST_F(ControlScenarioTest, ARestartThroughTheApiEmptiesTheRegistry)
{
    const std::string id = device.id();
    // The client is registered directly on a closed port, so the registry holds one entry for the
    // restart to clear.
    registerDirectly(device.registeredClients(), "127.0.0.1", testing::closedTcpPort());
    const auto [status, body] = call("POST", "/device/restart");
    EXPECT_EQ(status, 200) << body;
    EXPECT_NE(body.find(R"("id":")" + id + R"(","started":true,"state":"normal")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("clients":0)"), std::string::npos) << body;
    EXPECT_EQ(device.clients().size(), 0u);

    const auto renewed = call("POST", "/device/restart", R"({"newId":true})");
    EXPECT_EQ(renewed.first, 200);
    EXPECT_NE(device.id(), id);
    EXPECT_NE(renewed.second.find(R"("id":")" + device.id() + "\""), std::string::npos) << renewed.second;
    // A text value for "newId" is refused with an exact error, even a truthy one such as "yes".
    EXPECT_EQ(call("POST", "/device/restart", R"({"newId":"yes"})"),
        (std::pair<int, std::string>{ 400, R"({"error":"\"newId\" must be true or false"})" }));
    EXPECT_EQ(call("GET", "/device/restart").first, 405);
}

TEST_F(ControlScenarioTest, BadScenariosAreRefusedWithTheirReason)
{
    // A case whose expected error ends in "..." is compared as a prefix only, with the three dots
    // dropped first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "{}", R"~({"error":"expected {\"stock\":NAME} or {\"scenario\":{\"steps\":[...]}}, and \"speed\""})~" },
        { R"~({"stock":"tea-time"})~",
            R"~({"error":"no stock scenario has that name (busy-morning, flaky-network, restarts, lost-notifications)"})~" },
        { R"~({"scenario":{"steps":[{"do":"fly"}]}})~",
            R"~({"error":"scenario: step 1: unknown action \"fly\" (...)~" },
        { R"~({"scenario":{"steps":[{"do":"mark","text":"a"},{"do":"repeat","count":2,"steps":[{"do":"mark"}]}]}})~",
            R"~({"error":"scenario: step 2.1: \"mark\" needs \"text\""})~" },
        { R"~({"stock":"restarts","speed":0})~",
            R"~({"error":"\"speed\" must be a number above 0 and at most 100000"})~" },
        { R"~({"stock":"restarts","speed":"fast"})~",
            R"~({"error":"\"speed\" must be a number above 0 and at most 100000"})~" },
        { R"~({"stock":"restarts","colour":1})~",
            R"~({"error":"unknown member \"colour\" (stock or scenario, and speed, waitForClient)"})~" },
        { "[1]", R"~({"error":"the body is not a JSON object"})~" },
    };
    for (const auto &[body, answer] : cases) {
        const auto [status, text] = call("POST", "/scenario", body);
        EXPECT_EQ(status, 400) << body;
        if (answer.ends_with("...")) {
            EXPECT_TRUE(startsWith(text, answer.substr(0, answer.size() - 3))) << text;
        } else {
            EXPECT_EQ(text, answer) << body;
        }
    }
    const auto idle = call("GET", "/scenario");
    EXPECT_EQ(idle.first, 200);
    // With nothing run, the phase is idle and the name is empty.
    EXPECT_TRUE(startsWith(idle.second, R"({"phase":"idle","name":"")")) << idle.second;
    // Stop, pause and resume all answer 409 while no scenario exists.
    EXPECT_EQ(call("DELETE", "/scenario").first, 409);
    EXPECT_EQ(call("POST", "/scenario/pause").first, 409);
    EXPECT_EQ(call("POST", "/scenario/resume").first, 409);
    // Several refused bodies name the valid stock "restarts", and a zero count shows that none of
    // them began running.
    EXPECT_EQ(log.count("Scenario started: restarts, speed 1"), 0u) << "nothing ran";
}

TEST_F(ControlScenarioTest, AScenarioStartsPausesResumesAndStops)
{
    // The first step has no "after" and runs at once; the second waits 1h, which the answer
    // reports as nextStepAtMs 3600000 (3,600,000 ms).
    const auto started = call("POST", "/scenario",
        R"({"scenario":{"name":"api","steps":[{"do":"mark","text":"one"},{"after":"1h","do":"mark","text":"two"}]},"speed":2})");
    EXPECT_EQ(started.first, 201) << started.second;
    // The start answer already shows the first step as done: lastStep "1" and stepsRun 1.
    EXPECT_TRUE(startsWith(started.second, R"({"phase":"running","name":"api","speed":2,"lastStep":"1","elapsedMs":)"))
        << started.second;
    EXPECT_NE(
        started.second.find(
            R"("nextStepAtMs":3600000,"stepsRun":1,"patientsAdded":0,"eventsMatched":0,"waitingForClient":false})"),
        std::string::npos)
        << started.second;
    EXPECT_EQ(log.count("Scenario step 1: mark: one"), 1u);

    EXPECT_TRUE(startsWith(call("POST", "/scenario/pause").second, R"({"phase":"paused")"));
    // Pausing a scenario that is already paused is a conflict, not a no-op.
    EXPECT_EQ(call("POST", "/scenario/pause").first, 409) << "paused already";
    EXPECT_TRUE(startsWith(call("POST", "/scenario/resume").second, R"({"phase":"running")"));
    const auto stopped = call("DELETE", "/scenario");
    EXPECT_EQ(stopped.first, 200);
    EXPECT_TRUE(startsWith(stopped.second, R"({"phase":"stopped","name":"api")")) << stopped.second;
    // Once stopped, there is no next step, so nextStepAtMs is null.
    EXPECT_NE(stopped.second.find(R"("nextStepAtMs":null)"), std::string::npos) << stopped.second;
    EXPECT_EQ(log.count("Scenario step 2: mark: two"), 0u) << "the step to come did not run";
    // A scenario that is already stopped cannot be stopped again.
    EXPECT_EQ(call("DELETE", "/scenario").first, 409);

    const auto stock = call("POST", "/scenario", R"({"stock":"busy-morning"})");
    EXPECT_EQ(stock.first, 201);
    // With no "speed" given, a stock scenario runs at speed 1.
    EXPECT_TRUE(startsWith(stock.second, R"({"phase":"running","name":"busy-morning","speed":1,)")) << stock.second;
    EXPECT_EQ(log.count("Scenario step 1: mark: Doors open"), 1u);
    // A new scenario takes the place of the one under way.
    EXPECT_EQ(call("POST", "/scenario", R"({"stock":"restarts","speed":10})").first, 201);
    // The replaced scenario writes its stop line with its own counters before the new one is
    // reported as running.
    EXPECT_EQ(log.count("Scenario stopped: step runs 2, patients added 0"), 1u) << "busy-morning ended first";
    EXPECT_TRUE(startsWith(call("GET", "/scenario").second, R"({"phase":"running","name":"restarts","speed":10,)"));
    EXPECT_EQ(call("DELETE", "/scenario").first, 200);
}

} // namespace

} // namespace kelvara::sim
