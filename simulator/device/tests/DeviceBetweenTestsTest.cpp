/*
 * Tests that a simulated device can be brought back between tests and reports what it did. A full
 * reset restores what the launch loaded: patients, fault rules, id and ports. It also forgets
 * clients, findings, transcripts and the journal. Each partial clear touches only its own part.
 * The remaining tests check that operator changes and removals of patients are notified, and that
 * the log and wire transcripts record each exchange. Each test registers a NotificationListener
 * with a real REGISTER over TCP, drives the device, then checks its public views.
 */
#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "device/tests/TestServer.h"
#include "faults/FaultRulesFile.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientRegister.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// Registers the listener port for queue 1 as if sent from `from`. When no reply comes, the text
// "no reply" is returned, so comparing it with the OK text fails with a readable value.
std::string registerAt(std::uint16_t tcpPort, std::uint16_t listenerPort, const std::string &from = "127.0.0.1")
{
    return roundTrip(
        tcpPort, R"({"type":"REGISTER","port":)" + std::to_string(listenerPort) + R"(,"queues":[1]})", from)
        .value_or("no reply");
}

TPacient patientNamed(std::int32_t id, const std::string &firstName)
{
    TPacient patient;
    patient.id = id;
    patient.jmeno = firstName;
    return patient;
}

// The text must be valid JSON: the parse result is dereferenced as it is.
std::vector<FaultRule> rules(const std::string &json)
{
    return readFaultRules(*parseJson(json));
}

// Keeps the order in which the device lists its patients, so comparisons of these vectors check
// order as well as membership.
std::vector<std::int32_t> idsOf(const std::vector<TPacient> &patients)
{
    std::vector<std::int32_t> ids;
    for (const TPacient &patient : patients) {
        ids.push_back(patient.id);
    }
    return ids;
}

// A device loaded as a launch loads it, driven into every kind of state a test leaves behind, then
// reset: each part is as the launch left it, and the device serves on the same ports.
TEST(DeviceBetweenTests, AResetBringsBackWhatTheLaunchLeft)
{
    // A fixed start for the device's fault draws, so each run of this test draws the same faults.
    DeviceSettings settings = loopbackSettings();
    settings.faultRandomStart = 7;
    SimulatedDevice device(settings);
    // Patients and fault rules loaded before start are what the launch left, and the reset must
    // restore exactly these.
    device.loadPatients({ patientNamed(5, "Eva"), patientNamed(9, "Ota") });
    device.loadFaults(rules(R"([{"id":"slow","where":"tcp","what":"delay","delayMs":1,"types":["GETSTATE"]}])"));
    device.start();
    // Kept so that, after the restart changes the id, the reset can be checked to give back this
    // id and the same ports.
    const std::string launchId = device.id();
    const std::uint16_t tcpPort = device.tcpPort();
    const std::uint16_t udpPort = device.udpPort();

    NotificationListener listener;
    ASSERT_EQ(registerAt(tcpPort, listener.port()), R"({"type":"OK"})");
    // With 5 and 9 loaded, the next id is 10. The same id after the reset shows that the counter
    // goes back too.
    EXPECT_EQ(device.addPatient(TPacient()).patient.id, 10);
    device.setState(OperatingState::Break);
    // A GETSTATE from the registered client, the request type that the launch's "slow" rule names.
    ASSERT_TRUE(roundTrip(tcpPort, R"({"type":"GETSTATE"})"));
    roundTrip(tcpPort, R"({"type":"GETSTATE"})", "127.0.0.2"); // a finding
    device.faults().add(rules(R"([{"id":"extra","where":"discovery","what":"drop"}])"));
    // The rule added here is not part of the launch, so the reset must drop it. The restart gives
    // a new id, which the assertion confirms.
    device.restart(true);
    ASSERT_NE(device.id(), launchId);
    ASSERT_EQ(registerAt(tcpPort, listener.port()), R"({"type":"OK"})");
    ASSERT_FALSE(device.conformance().findings().empty());
    ASSERT_FALSE(device.transcripts().all().empty());
    // The journal is emptied by the reset, but its numbering must continue past this value.
    const std::uint64_t lastBefore = device.journal().lastSeq();

    device.reset();

    EXPECT_EQ(idsOf(device.patients()), (std::vector<std::int32_t>{ 5, 9 }));
    EXPECT_EQ(device.patients()[0].jmeno, "Eva");
    EXPECT_TRUE(device.clients().empty());
    // No counts and no clients: the report is empty as at launch.
    EXPECT_EQ(toCompactText(device.conformance().report()), R"({"errors":0,"warnings":0,"hints":0,"clients":[]})");
    EXPECT_TRUE(device.transcripts().all().empty());
    // Only the launch's rule is back, with its injected count at 0 again; the "extra" rule is
    // gone.
    EXPECT_EQ(toCompactText(device.faults().list()),
        R"([{"id":"slow","where":"tcp","what":"delay","types":["GETSTATE"],"delayMs":1,"injected":0}])");
    EXPECT_EQ(device.id(), launchId);
    const DeviceStatus status = device.status();
    EXPECT_TRUE(status.serving);
    EXPECT_EQ(stateText(status.state), "normal");
    EXPECT_EQ(status.tcpPort, tcpPort);
    EXPECT_EQ(status.udpPort, udpPort);
    // Reading from 0 to SIZE_MAX returns the whole journal, which must hold only the reset's own
    // line.
    const auto kept = device.journal().read(0, SIZE_MAX);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "Device reset: as at launch, state normal");
    EXPECT_GT(kept[0].seq, lastBefore) << "numbers go on";

    // It serves as a fresh device does: the client is a stranger, the counter starts again.
    EXPECT_EQ(
        roundTrip(tcpPort, R"({"type":"PING"})"), R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    EXPECT_TRUE(device.conformance().findings().empty())
        << "a client that the reset forgot learns so from its first refusal, which is no mistake of its own";
    // The next id is 10 again: the counter was reset to follow the loaded 5 and 9.
    EXPECT_EQ(device.addPatient(TPacient()).patient.id, 10);
    EXPECT_EQ(device.faults().list().at(0).find("injected")->text(), "0");

    // A stopped device is started by the reset, as by a restart.
    device.stop();
    // Reset on a stopped device starts it again on the same port, which the REGISTER below proves.
    device.reset();
    EXPECT_TRUE(device.status().serving);
    // An empty queue list is accepted, unlike a REGISTER with no "queues" member at all.
    EXPECT_EQ(roundTrip(tcpPort, R"({"type":"REGISTER","port":1,"queues":[]})"), R"({"type":"OK"})");
}

// Each part alone: the rest stays as it is.
TEST(DeviceBetweenTests, EachPartAloneLeavesTheOthers)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    device.loadPatients({ patientNamed(3, "Eva") });
    NotificationListener listener;
    ASSERT_EQ(registerAt(server.port(), listener.port()), R"({"type":"OK"})");
    // A finding from an unregistered address, so that clearReport has something to clear.
    roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.2");
    device.addPatient(TPacient());
    // The added patient's notification is consumed here, so later silence checks start from an
    // empty listener.
    ASSERT_TRUE(listener.nextMessage());

    // The report empties; the registration that stands is still known, so a second REGISTER of it
    // is still a duplicate.
    device.clearReport();
    EXPECT_EQ(toCompactText(device.conformance().report()),
        R"({"errors":0,"warnings":0,"hints":0,"clients":[{"address":"127.0.0.1","registrations":["127.0.0.1:)"
            + std::to_string(listener.port()) + R"("],"findings":[]}]})");
    // The duplicate registration is reported as a finding and adds a second client entry, which is
    // why two removal lines follow.
    ASSERT_EQ(registerAt(server.port(), listener.port()), R"({"type":"OK"})");
    EXPECT_EQ(device.conformance().findings().at(0).rule, "duplicate-registration");
    EXPECT_EQ(device.clients().size(), 2u);

    device.clearClients();
    EXPECT_TRUE(device.clients().empty());
    EXPECT_EQ(server.log.count("Client removed by hand: 127.0.0.1:" + std::to_string(listener.port())), 2u);
    device.setState(OperatingState::Off);
    EXPECT_TRUE(listener.silent()) << "nobody is registered";
    const auto notRegistered = [&] {
        const auto findings = device.conformance().findings();
        return std::count_if(findings.begin(), findings.end(),
            [](const auto &finding) { return finding.rule == "not-registered" && finding.address == "127.0.0.1"; });
    };
    // The first refusal after a removal by hand is not held against the client. The second refusal
    // is.
    ASSERT_TRUE(roundTrip(server.port(), R"({"type":"GETSTATE"})"));
    EXPECT_EQ(notRegistered(), 0) << "removed by hand, the client learns so from its first refusal";
    ASSERT_TRUE(roundTrip(server.port(), R"({"type":"GETSTATE"})"));
    EXPECT_EQ(notRegistered(), 1) << "a second refusal is the client's own mistake";
    // The loaded patient 3 plus the one added above.
    EXPECT_EQ(device.patients().size(), 2u) << "the patients stay";

    device.resetPatients();
    EXPECT_EQ(idsOf(device.patients()), std::vector<std::int32_t>{ 3 });
    // After resetPatients only 3 remains, so the next id is 4 again.
    EXPECT_EQ(device.addPatient(TPacient()).patient.id, 4);
    EXPECT_EQ(stateText(device.state()), "off") << "the state stays";

    const std::uint64_t last = device.journal().lastSeq();
    device.clearLog();
    const auto kept = device.journal().read(0, SIZE_MAX);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "Log cleared");
    // The clear itself is logged, numbered right after the last line before it.
    EXPECT_EQ(kept[0].seq, last + 1);

    ASSERT_FALSE(device.transcripts().all().empty());
    device.clearTranscripts();
    EXPECT_TRUE(device.transcripts().all().empty());
    EXPECT_EQ(device.patients().size(), 2u);
}

// The operator changes and removes patients; every registered client is told as after the
// operator's add, and the log says so.
TEST(DeviceBetweenTests, TheOperatorChangesAndRemovesPatients)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    std::vector<SimulatedDevice::Change> changes;
    // Collects only Patients changes. The id it returns is what removeListener takes at the end of
    // the test.
    const int id = device.addListener([&changes](SimulatedDevice::Change change) {
        if (change == SimulatedDevice::Change::Patients) {
            changes.push_back(change);
        }
    });
    device.loadPatients({ patientNamed(1, "Eva"), patientNamed(2, "Jan"), patientNamed(3, "Ota") });
    NotificationListener listener;
    ASSERT_EQ(registerAt(server.port(), listener.port()), R"({"type":"OK"})");
    // Waits for the registration connection's close to be logged, so the full-log comparison below
    // has a settled order.
    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));
    const std::string port = std::to_string(listener.port());
    // The removal must change the patient list's hash.
    const std::string hashBefore = device.patientList().hash();

    const auto changed = device.changePatient(2, *parseJson(R"({"state":"Cleared","lastName":"Nov\u00e1k"})"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->patient.stav, TStavPacient::spOdbaven);
    EXPECT_TRUE(changed->delivery.succeeded());
    const auto told = listener.nextMessage();
    ASSERT_TRUE(told);
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    EXPECT_EQ(told->rfind(R"({"type":"UPDATEPATIENT","patient":{"id":2,)", 0), 0u) << *told;
    EXPECT_NE(told->find("\"firstName\":\"Jan\",\"lastName\":\"Nov\xC3\xA1k\""), std::string::npos) << *told;
    EXPECT_NE(told->find(R"("state":"Cleared")"), std::string::npos) << *told;

    const auto removed = device.removePatient(3);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->patient.id, 3);
    const auto gone = listener.nextMessage();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->rfind(R"({"type":"UPDATEPATIENT","patient":{"id":3,)", 0), 0u) << *gone;
    // A removed patient is announced as an update with queueID -1 and state Deleted.
    EXPECT_NE(gone->find(R"("firstName":"Ota","queueID":-1,"state":"Deleted")"), std::string::npos) << *gone;
    EXPECT_EQ(idsOf(device.patients()), (std::vector<std::int32_t>{ 1, 2 }));
    EXPECT_NE(device.patientList().hash(), hashBefore);
    // Patient 3 was removed, yet the new id is 4, not 3.
    EXPECT_EQ(device.addPatient(TPacient()).patient.id, 4) << "an id is never given again";
    ASSERT_TRUE(listener.nextMessage());

    // A missing patient gives an empty result. An unknown member or an id member throws, and no
    // patient field is changed.
    EXPECT_FALSE(device.changePatient(3, *parseJson(R"({"state":"Cleared"})")));
    EXPECT_FALSE(device.removePatient(3));
    EXPECT_THROW(device.changePatient(1, *parseJson(R"({"state":"Cleared","nickname":"E"})")), std::exception);
    EXPECT_THROW(device.changePatient(1, *parseJson(R"({"id":7})")), std::runtime_error);
    EXPECT_EQ(device.patients()[0].stav, TStavPacient::spFronta) << "a failing change changes nothing";
    EXPECT_TRUE(listener.silent());

    // The whole log in order. Each patient change is followed by its notification line, and
    // removal and add are logged like the change.
    EXPECT_EQ(server.log.lines(),
        (std::vector<std::string>{ kConnected, "Register request received", "Client registered: 127.0.0.1:" + port,
            kDisconnected, "Patient 2 changed", "Notified 127.0.0.1:" + port + " of UPDATEPATIENT 2",
            "Patient 3 removed", "Notified 127.0.0.1:" + port + " of UPDATEPATIENT 3", "Patient 4 added",
            "Notified 127.0.0.1:" + port + " of UPDATEPATIENT 4" }));
    device.removeListener(id);
    EXPECT_EQ(changes.size(), 2u);
}

// What the device did is in the log whoever made it do it, and each client's notification with its
// outcome, so that a test waits for a line instead of sleeping.
TEST(DeviceBetweenTests, TheLogSaysWhatTheDeviceDid)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    device.loadPatients({ patientNamed(2, "Jan") });
    NotificationListener listener;
    // Nothing listens on this port, so every notification to it fails and is logged as a failure.
    const std::uint16_t closed = testing::closedTcpPort();
    ASSERT_EQ(registerAt(server.port(), listener.port()), R"({"type":"OK"})");
    // Added to the registry without a REGISTER exchange, so it receives notifications like a real
    // client.
    registerDirectly(device.registeredClients(), "127.0.0.1", closed);
    const std::string port = std::to_string(listener.port());
    server.log.take();

    device.setState(OperatingState::Off);
    // STOP from a client sets the state to break, and the log names that client.
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"STOP"})"), R"({"type":"OK"})");
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"UPDATEPATIENT","patient":{"id":2,"state":"Cleared"}})"),
        R"({"type":"OK"})");
    // Drops notifications only to the listener's client, so "STATE normal" reaches neither
    // listener. Only the closed port's failure is logged.
    device.faults().add(
        rules(R"([{"id":"lost","where":"notification","what":"drop","clients":["127.0.0.1:)" + port + R"("]}])"));
    device.setState(OperatingState::Normal);
    device.stop();
    device.start();

    const std::string failure = "Cannot notify the client at 127.0.0.1:" + std::to_string(closed) + " of ";
    const std::vector<std::string> lines = server.log.lines();
    // Index of the first line with the prefix, or lines.size() when none has it. LT against the
    // size therefore means present, and EQ means absent.
    const auto position = [&](const std::string &prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.starts_with(prefix);
        }) - lines.begin();
    };
    for (const std::string &line :
        std::vector<std::string>{ "State set to off", "Notified 127.0.0.1:" + port + " of STATE off",
            failure + "STATE off: ", "State set to break by STOP from 127.0.0.1", "Patient 2 changed by 127.0.0.1",
            "Notified 127.0.0.1:" + port + " of UPDATEPATIENT 2", failure + "UPDATEPATIENT 2: ", "State set to normal",
            "Fault injected: lost: ", failure + "STATE normal: ", "Device stopped: state off",
            "Device started: state normal" }) {
        EXPECT_LT(position(line), static_cast<std::ptrdiff_t>(lines.size())) << line;
    }
    EXPECT_LT(position("State set to off"), position("Notified 127.0.0.1:" + port + " of STATE off"));
    EXPECT_LT(position("Patient 2 changed by"), position("Notified 127.0.0.1:" + port + " of UPDATEPATIENT 2"));
    EXPECT_EQ(position("Notified 127.0.0.1:" + port + " of STATE normal"), static_cast<std::ptrdiff_t>(lines.size()))
        << "a dropped notification has its fault line only";
}

// The transcript holds what went over the wire both ways, with its times: the request's bytes as
// read, the reply as written (a fault's line beside it), each notification with its outcome.
TEST(DeviceBetweenTests, TheTranscriptHoldsBothSidesOfTheWire)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    NotificationListener listener;
    // No "queues" member: the device sends an empty reply and records the request as
    // MalformedMember.
    const std::string registration = R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + "}\r\n";
    EXPECT_EQ(roundTrip(server.port(), registration), std::optional<std::string>("")) << "no queues: no reply";
    ASSERT_EQ(registerAt(server.port(), listener.port()), R"({"type":"OK"})");
    // Cuts each PING reply after 5 bytes, so the client reads only {"typ.
    device.faults().add(rules(R"([{"id":"cut","where":"tcp","what":"truncate","bytes":5,"types":["PING"]}])"));
    const auto cut = roundTrip(server.port(), "{\"type\":\"PING\"}\r\n");
    ASSERT_EQ(cut, R"({"typ)");
    device.setState(OperatingState::Break);
    const auto told = listener.nextMessage();
    ASSERT_TRUE(told);
    roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.2");

    const auto mine = device.transcripts().of("127.0.0.1");
    ASSERT_TRUE(mine);
    ASSERT_EQ(mine->exchanges.size(), 4u);
    const WireTranscripts::Exchange &malformed = mine->exchanges[0];
    EXPECT_EQ(malformed.sent.kept, registration);
    EXPECT_EQ(malformed.verdict, RequestVerdict::MalformedMember);
    EXPECT_FALSE(malformed.reply);
    EXPECT_EQ(mine->exchanges[1].reply->kept, R"({"type":"OK"})");
    EXPECT_EQ(mine->exchanges[1].type, "REGISTER");
    const WireTranscripts::Exchange &ping = mine->exchanges[2];
    EXPECT_EQ(ping.sent.kept, "{\"type\":\"PING\"}\r\n");
    // The transcript keeps the whole reply the device meant to send, not the five bytes that went
    // out. The fault line is stored beside it.
    EXPECT_EQ(ping.reply->kept.rfind(R"({"type":"PATIENTHASH","hash":")", 0), 0u) << "what the device meant to send";
    EXPECT_EQ(ping.fault.rfind("Fault injected: cut: ", 0), 0u) << ping.fault;
    // The request's time comes no later than its reply's time, and a notification's start no later
    // than its end.
    EXPECT_LE(ping.timeMs, *ping.replyTimeMs);
    const WireTranscripts::Exchange &notification = mine->exchanges[3];
    EXPECT_EQ(notification.kind, WireTranscripts::Exchange::Kind::Notification);
    EXPECT_EQ(notification.sent.kept, *told);
    EXPECT_EQ(notification.port, listener.port());
    EXPECT_EQ(notification.delivery, ListenerVerdict::Delivered);
    EXPECT_LE(notification.timeMs, notification.doneTimeMs);

    const auto stranger = device.transcripts().of("127.0.0.2");
    ASSERT_TRUE(stranger);
    ASSERT_EQ(stranger->exchanges.size(), 1u);
    EXPECT_EQ(stranger->exchanges[0].verdict, RequestVerdict::NotRegistered);

    // Without transcripts, nothing is kept.
    DeviceSettings settings = loopbackSettings();
    // With transcripts turned off, even a served PING leaves no exchange behind.
    settings.wireTranscripts = false;
    SimulatedDevice quiet(settings);
    quiet.start();
    ASSERT_TRUE(roundTrip(quiet.tcpPort(), R"({"type":"PING"})"));
    EXPECT_TRUE(quiet.transcripts().all().empty());
}

} // namespace

} // namespace kelvara::sim
