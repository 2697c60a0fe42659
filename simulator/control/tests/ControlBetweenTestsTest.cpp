/*
 * Drives a started device and its control server over real HTTP and TCP, as a test harness would
 * between its own tests. The fixture loads two patients and one delay rule, records the launch
 * patient list, and builds a scenario runner on the device thread. It then starts the control
 * server on a port the system picks and opens a client to it. The tests cover the single /reset
 * call and each part of it, patient change and removal, transcripts, and a scenario that waits for
 * a client.
 */
#include "common/JsonParser.h"
#include "control/ControlServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/TestServer.h"
#include "faults/FaultRulesFile.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientRegister.h"
#include "scenario/ScenarioRunner.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using Answer = std::pair<int, std::string>;

// A started device on a thread of its own, as a launch leaves it (patients and fault rules loaded),
// with its scenario runner and the control API over both.
class ControlBetweenTestsTest : public ::testing::Test
{
protected:
    // The order matters. The patients and the rule are loaded before launchList is taken, so that
    // list is what a reset must restore. The runner is made on the device's thread before the
    // server, which gets runner.get().
    ControlBetweenTestsTest()
    {
        TPacient first;
        first.id = 4;
        first.jmeno = "Eva";
        TPacient second;
        second.id = 7;
        second.jmeno = "Ota";
        device.loadPatients({ first, second });
        device.loadFaults(readFaultRules(*parseJson(R"([{"id":"slow","where":"tcp","what":"delay","delayMs":1}])")));
        launchList = *device.patientList().listText();
        host.run([this] { runner = std::make_unique<ScenarioRunner>(device, 3); });
        control = std::make_unique<ControlServer>(device, std::nullopt, runner.get());
        control->start(0);
        api = std::make_unique<httplib::Client>("127.0.0.1", control->port());
    }
    // Teardown runs in reverse: the client, then the server that holds the runner's pointer, then
    // the runner on the device thread.
    ~ControlBetweenTestsTest() override
    {
        api.reset();
        control.reset();
        host.run([this] { runner.reset(); });
    }

    // A transport failure yields status 0 and the error's text, so comparisons fail with a
    // readable message instead of dereferencing an empty result.
    Answer call(const std::string &method, const std::string &path, const std::string &body = {})
    {
        httplib::Result result = method == "GET" ? api->Get(path)
            : method == "DELETE"                 ? api->Delete(path)
            : method == "PATCH"                  ? api->Patch(path, body, "application/json")
            : method == "PUT"                    ? api->Put(path, body, "application/json")
                                                 : api->Post(path, body, "application/json");
        if (!result) {
            return { 0, httplib::to_string(result.error()) };
        }
        return { result->status, result->body };
    }

    // Registers the listener's port for queue 1 over the device's TCP port, and answers "no reply"
    // when no reply came.
    std::string registerListener(const NotificationListener &listener)
    {
        return roundTrip(
            device.tcpPort(), R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + R"(,"queues":[1]})")
            .value_or("no reply");
    }

    // Members are made in declaration order, so host must come before the device reference taken
    // from it.
    DeviceThread host{ loopbackSettings() };
    SimulatedDevice &device = host.device();
    std::string launchList;
    std::unique_ptr<ScenarioRunner> runner;
    std::unique_ptr<ControlServer> control;
    std::unique_ptr<httplib::Client> api;
};

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A test leaves a scenario running, a client registered, a finding, a patient added, a rule added
// and a log behind; one call sets all of it back, and answers once it is done.
TEST_F(ControlBetweenTestsTest, OneResetSetsEverythingBack)
{
    // Leaves behind a registered client, a GETSTATE from a second address, a patient, a rule, a
    // scenario whose only step is an hour away and so still running, and the state "off". The
    // reset must undo all of these.
    NotificationListener listener;
    ASSERT_EQ(registerListener(listener), R"({"type":"OK"})");
    roundTrip(device.tcpPort(), R"({"type":"GETSTATE"})", "127.0.0.2");
    ASSERT_EQ(call("POST", "/patients", R"({"firstName":"Jana"})").first, 201);
    ASSERT_EQ(call("POST", "/faults", R"({"id":"gone","where":"discovery","what":"drop"})").first, 201);
    ASSERT_EQ(
        call("POST", "/scenario", R"({"scenario":{"steps":[{"after":"1h","do":"mark","text":"late"}]}})").first, 201);
    ASSERT_EQ(call("PUT", "/device/state", R"({"state":"off"})").first, 200);

    const auto [status, body] = call("POST", "/reset");
    EXPECT_EQ(status, 200) << body;
    EXPECT_TRUE(has(body, R"("started":true,"state":"normal")")) << body;
    // Two patients is the launch list; the added one is gone and no client is left registered.
    EXPECT_TRUE(has(body, R"("patients":2,"clients":0})")) << body;
    EXPECT_EQ(call("GET", "/patients"), (Answer{ 200, launchList }));
    EXPECT_EQ(call("GET", "/clients"), (Answer{ 200, "[]" }));
    EXPECT_EQ(call("GET", "/conformance"), (Answer{ 200, R"({"errors":0,"warnings":0,"hints":0,"clients":[]})" }));
    EXPECT_EQ(call("GET", "/transcripts"), (Answer{ 200, "[]" }));
    // Only the launch rule remains, and its injected count is back to zero.
    EXPECT_EQ(call("GET", "/faults"),
        (Answer{ 200, R"([{"id":"slow","where":"tcp","what":"delay","delayMs":1,"injected":0}])" }));
    EXPECT_TRUE(has(call("GET", "/scenario").second, R"("phase":"stopped")"));
    const auto log = call("GET", "/log?after=0");
    const auto entries = parseJson(log.second);
    ASSERT_TRUE(entries && entries->isArray() && entries->size() == 1) << log.second;
    // The log keeps only the reset's own entry, which carries a "dropped" member for the entries
    // removed.
    EXPECT_EQ(entries->at(0).find("text")->text(), "Device reset: as at launch, state normal");
    EXPECT_NE(entries->at(0).find("dropped"), nullptr) << "the entries before it are gone";
    // Launch ids are 4 and 7. After the reset, the next patient again gets 8, so the patient added
    // before the reset did not advance the counter.
    EXPECT_EQ(call("POST", "/patients", R"({"firstName":"Jana"})").second.rfind(R"({"patient":{"id":8,)", 0), 0u)
        << "the counter as at launch";
    // The reset is served only as POST.
    EXPECT_EQ(call("GET", "/reset").first, 405);
}

TEST_F(ControlBetweenTestsTest, EachPartAlone)
{
    NotificationListener listener;
    ASSERT_EQ(registerListener(listener), R"({"type":"OK"})");
    ASSERT_EQ(registerListener(listener), R"({"type":"OK"})"); // a duplicate: a warning
    ASSERT_EQ(roundTrip(device.tcpPort(), R"({"type":"PING"})")->rfind(R"({"type":"PATIENTHASH")", 0), 0u);

    // DELETE on /conformance answers the report as it stood, which still lists 127.0.0.1.
    const auto report = call("DELETE", "/conformance");
    EXPECT_EQ(report.first, 200);
    EXPECT_TRUE(has(report.second, R"({"errors":0,"warnings":0,"hints":0,"clients":[{"address":"127.0.0.1")"))
        << report.second;
    const auto transcripts = call("DELETE", "/transcripts");
    EXPECT_EQ(transcripts, (Answer{ 200, R"({"removed":3})" }));
    EXPECT_EQ(call("GET", "/transcripts"), (Answer{ 200, "[]" }));
    // Both REGISTERs count, so two registrations are removed.
    EXPECT_EQ(call("DELETE", "/clients"), (Answer{ 200, R"({"removed":2})" }));
    EXPECT_EQ(call("GET", "/clients"), (Answer{ 200, "[]" }));

    ASSERT_EQ(call("POST", "/patients", R"({"firstName":"Jana"})").first, 201);
    EXPECT_EQ(call("POST", "/patients/reset"), (Answer{ 200, launchList }));
    EXPECT_EQ(call("GET", "/patients").second, launchList);

    // The clear's own entry takes the next sequence number. If the last is 10, the answer is
    // {"seq":11}, the log starts at 11 with "dropped":10, and after=11 lists nothing.
    const std::uint64_t last = device.journal().lastSeq();
    const auto cleared = call("DELETE", "/log");
    EXPECT_EQ(cleared, (Answer{ 200, R"({"seq":)" + std::to_string(last + 1) + "}" }));
    const auto log = call("GET", "/log?after=0");
    EXPECT_EQ(log.second.rfind(R"([{"seq":)" + std::to_string(last + 1) + R"(,"time":")", 0), 0u) << log.second;
    EXPECT_TRUE(has(log.second, R"("text":"Log cleared","dropped":)" + std::to_string(last) + "}]")) << log.second;
    EXPECT_EQ(call("GET", "/log?after=" + std::to_string(last + 1)).second, "[]");
}

// The operator's change and removal through the API: every registered client is told, a bad
// change changes nothing, an unknown id is 404.
TEST_F(ControlBetweenTestsTest, PatientsChangedAndRemoved)
{
    // A registered listener is what makes the change and the removal observable as notifications.
    NotificationListener listener;
    ASSERT_EQ(registerListener(listener), R"({"type":"OK"})");

    const auto changed = call("PATCH", "/patients/4", R"({"lastName":"Dvo\u0159\u00e1kov\u00e1","queueID":2})");
    EXPECT_EQ(changed.first, 200) << changed.second;
    EXPECT_EQ(changed.second.rfind(R"({"patient":{"id":4,)", 0), 0u) << changed.second;
    EXPECT_TRUE(has(changed.second, "\"lastName\":\"Dvo\xC5\x99\xC3\xA1kov\xC3\xA1\",\"queueID\":2,"))
        << changed.second;
    EXPECT_TRUE(has(changed.second, R"("failed":[]})"));
    const auto told = listener.nextMessage();
    ASSERT_TRUE(told);
    EXPECT_TRUE(has(*told, "\"lastName\":\"Dvo\xC5\x99\xC3\xA1kov\xC3\xA1\"")) << *told;

    // PATCH refusals have their own wording, unlike the POST messages in the other test, and the
    // id member cannot be changed.
    const std::vector<std::pair<std::string, Answer>> refused = {
        { R"({"state":"Waiting"})",
            { 400,
                R"~({"error":"unknown patient state \"Waiting\" (InQueue, Deleted, Added, Cleared, Returned)"})~" } },
        { R"({"cardInfo":"insurance"})",
            { 400, R"~({"error":"unknown cardInfo \"insurance\" (None, Different, Insurance)"})~" } },
        { R"({"id":5})", { 400, R"({"error":"\"id\" is the patient's number: it cannot be changed"})" } },
        { R"({"state":"Cleared","nickname":"E"})", { 400, R"({"error":"unknown member \"nickname\""})" } },
        { R"(["state"])", { 400, R"({"error":"the body is not a JSON object"})" } },
    };
    for (const auto &[body, answer] : refused) {
        EXPECT_EQ(call("PATCH", "/patients/7", body), answer) << body;
    }
    // The second loaded patient, id 7, still has the stav it was loaded with, so no refused body
    // changed anything.
    EXPECT_EQ(device.patients()[1].stav, TStavPacient::spFronta) << "nothing changed";
    EXPECT_EQ(call("PATCH", "/patients/9", R"({"state":"Cleared"})"),
        (Answer{ 404, R"({"error":"no patient has the id 9"})" }));
    // An id too large for the patient numbers, or one that is not a number, also answers 404.
    EXPECT_EQ(call("PATCH", "/patients/99999999999", R"({"state":"Cleared"})").first, 404);
    EXPECT_EQ(call("PATCH", "/patients/x", R"({"state":"Cleared"})").first, 404);
    // Neither the refusals nor the unknown ids sent anything to the listener.
    EXPECT_TRUE(listener.silent());

    // The removal answers the patient with queueID -1 and state Deleted, and the listener is told
    // the same.
    const auto removed = call("DELETE", "/patients/7");
    EXPECT_EQ(removed.first, 200);
    EXPECT_TRUE(has(removed.second, R"("firstName":"Ota","queueID":-1,"state":"Deleted")")) << removed.second;
    const auto gone = listener.nextMessage();
    ASSERT_TRUE(gone);
    EXPECT_TRUE(has(*gone, R"("id":7,)") && has(*gone, R"("state":"Deleted")")) << *gone;
    EXPECT_FALSE(has(call("GET", "/patients").second, R"("id":7,)"));
    EXPECT_EQ(call("DELETE", "/patients/7"), (Answer{ 404, R"({"error":"no patient has the id 7"})" }));
    // Single patients are served only for PATCH and DELETE.
    EXPECT_EQ(call("GET", "/patients/4").first, 405);
}

// The transcripts through the API: every client's, one client's, what came after a point.
TEST_F(ControlBetweenTestsTest, TranscriptsOfEveryClientAndOfOne)
{
    ASSERT_TRUE(roundTrip(device.tcpPort(), "{\"type\":\"GETSTATE\"}\r\n"));
    ASSERT_TRUE(roundTrip(device.tcpPort(), "{\"type\":\"PING\"}\r\n", "127.0.0.2"));
    ASSERT_TRUE(roundTrip(device.tcpPort(), "{\"type\":\"LOG\"}\r\n"));

    const auto all = parseJson(call("GET", "/transcripts").second);
    ASSERT_TRUE(all && all->isArray() && all->size() == 2);
    EXPECT_EQ(all->at(0).find("address")->text(), "127.0.0.1");
    EXPECT_EQ(all->at(0).find("exchanges")->size(), 2u);
    EXPECT_EQ(all->at(1).find("address")->text(), "127.0.0.2");

    const auto [status, body] = call("GET", "/transcripts/127.0.0.1");
    EXPECT_EQ(status, 200);
    // The request size 21 is the 19 bytes of the JSON plus CR and LF.
    EXPECT_EQ(
        body.rfind(R"({"address":"127.0.0.1","dropped":0,"exchanges":[{"seq":1,"kind":"request","time":")", 0), 0u)
        << body;
    EXPECT_TRUE(has(body,
        R"("request":{"size":21,"text":"{\"type\":\"GETSTATE\"}\r\n"},"type":"GETSTATE","verdict":"not-registered",)"
        R"("reply":{"size":63,"text":"{\"type\":\"NOK\",\"message\":\"Klient neni zaregistrovan\",\"code\":\"3\"}"},)"
        R"("replyTime":")"))
        << body;
    // The loaded "slow" rule delays this reply by 1 ms, and the exchange records that delay.
    EXPECT_TRUE(has(body, R"("fault":"Fault injected: slow: the reply to GETSTATE from 127.0.0.1 delayed by 1 ms"})"))
        << body;

    // Sequence numbers are shared between clients: GETSTATE is 1, the other client's PING is 2,
    // and LOG is 3, so after=2 leaves only LOG.
    const auto later = parseJson(call("GET", "/transcripts/127.0.0.1?after=2").second);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->find("exchanges")->size(), 1u);
    EXPECT_EQ(later->find("exchanges")->at(0).find("type")->text(), "LOG");
    EXPECT_EQ(call("GET", "/transcripts/127.0.0.9"),
        (Answer{ 200, R"({"address":"127.0.0.9","dropped":0,"exchanges":[]})" }));
    EXPECT_EQ(call("GET", "/transcripts?after=x"),
        (Answer{ 400, R"({"error":"after must be a whole number from 0 to 9223372036854775807"})" }));
}

// A scenario through the API that waits for its client: its time stands still until a REGISTER.
TEST_F(ControlBetweenTestsTest, AScenarioWaitsForItsClient)
{
    // The recorder is attached before the scenario starts, so it sees the start entry.
    LogRecorder log(device.journal());
    const auto started = call("POST", "/scenario",
        R"({"scenario":{"steps":[{"do":"mark","text":"first"}]},"speed":1000,"waitForClient":"20s"})");
    EXPECT_EQ(started.first, 201) << started.second;
    // Until a client registers, no step has run and waitingForClient is true.
    EXPECT_TRUE(has(started.second, R"("stepsRun":0,"patientsAdded":0,"eventsMatched":0,"waitingForClient":true})"))
        << started.second;
    ASSERT_TRUE(log.waitFor("Scenario start: waiting for a client to register, at most 20 s", 1));
    EXPECT_EQ(log.count("Scenario step 1: mark: first"), 0u);
    const auto waiting = call("GET", "/scenario").second;
    // Elapsed time stays at zero even at speed 1000, because the scenario's time does not run
    // while it waits.
    EXPECT_TRUE(has(waiting, R"("elapsedMs":0,)")) << waiting;

    NotificationListener listener;
    ASSERT_EQ(registerListener(listener), R"({"type":"OK"})");
    ASSERT_TRUE(log.waitFor("Scenario step 1: mark: first", 1));
    EXPECT_TRUE(has(call("GET", "/scenario").second, R"("waitingForClient":false)"));

    // A zero duration, a word and a boolean are each refused with 400, and every error names
    // waitForClient.
    for (const char *value : { R"("0s")", R"("soon")", "true" }) {
        const auto refused = call("POST", "/scenario",
            std::string(R"({"scenario":{"steps":[{"do":"mark","text":"x"}]},"waitForClient":)") + value + "}");
        EXPECT_EQ(refused.first, 400) << value;
        EXPECT_EQ(refused.second.rfind(R"({"error":"\"waitForClient\)", 0), 0u) << refused.second;
    }
}

} // namespace

} // namespace kelvara::sim
