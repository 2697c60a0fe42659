/*
 * Tests SimulatedDevice end to end over real loopback sockets. A TestServer runs the device,
 * NotificationListener instances stand in for registered clients, and roundTrip sends single
 * requests. The device's log, change listeners and traffic listeners are checked against what each
 * step should produce. ChangeRecorder collects changes under a mutex, and its take() empties them
 * so each check covers only what happened since the previous one. The tests cover registration,
 * notifications, state, fault rules, failed deliveries, start, stop, restart, threads, UDP
 * discovery and patient ids.
 */
#include "common/JsonParser.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientRegister.h"
#include "testsupport/FreePort.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Registers a client listening on listenerPort for queue 0 and returns the raw reply. A missing
// reply becomes "no reply", so assertions compare two strings and print something readable.
std::string registerClient(std::uint16_t tcpPort, std::uint16_t listenerPort)
{
    return roundTrip(tcpPort, R"({"type":"REGISTER","port":)" + std::to_string(listenerPort) + R"(,"queues":[0]})")
        .value_or("no reply");
}

// Records the device's changes of the kinds given, from any thread; by default the operator's.
class ChangeRecorder
{
public:
    // By default the recorder keeps Started, State, PatientAdded and Restarted. The set is copied
    // into the callback, which may run on any thread, hence the mutex.
    explicit ChangeRecorder(SimulatedDevice &device,
        std::set<SimulatedDevice::Change> kinds = { SimulatedDevice::Change::Started, SimulatedDevice::Change::State,
            SimulatedDevice::Change::PatientAdded, SimulatedDevice::Change::Restarted })
        : m_device(device)
        , m_id(device.addListener([this, kinds](SimulatedDevice::Change change) {
            if (!kinds.contains(change)) {
                return;
            }
            std::lock_guard lock(m_mutex);
            m_changes.push_back(change);
        }))
    {
    }
    // Removes the callback that captured this, using the id addListener returned.
    ~ChangeRecorder() { m_device.removeListener(m_id); }

    std::vector<SimulatedDevice::Change> take()
    {
        std::lock_guard lock(m_mutex);
        // Hands back the changes and leaves the list empty, so each take() sees only what happened
        // since the previous one.
        return std::exchange(m_changes, {});
    }

private:
    SimulatedDevice &m_device;
    const int m_id;
    std::mutex m_mutex;
    std::vector<SimulatedDevice::Change> m_changes;
};

// The device without a window: a client registers, the operator adds a patient through the core,
// the notification reaches the client, and the log holds the lines in order.
TEST(SimulatedDevice, OperatorAddsAPatientAndTheRegisteredClientIsTold)
{
    TestServer server;
    SimulatedDevice &device = server.device;
    ChangeRecorder changes(device);
    NotificationListener listener;
    ASSERT_EQ(registerClient(server.port(), listener.port()), R"({"type":"OK"})");
    // Waits until the registration's connection is logged as closed, so the patient lines below
    // follow it and the expected log order is fixed.
    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));

    TPacient patient;
    patient.jmeno = "Jan";
    patient.prijmeni = "Nov\xC3\xA1k";
    const AddedPatient first = device.addPatient(patient);
    // A default patient still gets the next id: 3, after Jan's 2.
    const AddedPatient second = device.addPatient(TPacient());
    EXPECT_EQ(first.patient.id, 2) << "the counter starts at 1 and is raised before use";
    EXPECT_EQ(second.patient.id, 3);
    EXPECT_GT(first.patient.registrace, 0.0) << "arrival: now";
    EXPECT_TRUE(first.delivery.succeeded());

    const auto message = listener.nextMessage();
    ASSERT_TRUE(message);
    // rfind from position 0 can match only at the start, so this is a prefix check on the
    // notification.
    EXPECT_EQ(message->rfind(R"({"type":"UPDATEPATIENT","patient":{"id":2,"arrival":")", 0), 0u) << *message;
    EXPECT_NE(message->find("\"firstName\":\"Jan\",\"lastName\":\"Nov\xC3\xA1k\""), std::string::npos) << *message;
    // The second notification, for patient 3, is drained as well.
    ASSERT_TRUE(listener.nextMessage());

    ASSERT_EQ(device.patients().size(), 2u);
    EXPECT_EQ(device.patients()[0].jmeno, "Jan");
    EXPECT_EQ(
        changes.take(), (std::vector{ SimulatedDevice::Change::PatientAdded, SimulatedDevice::Change::PatientAdded }));
    const std::string registration = "127.0.0.1:" + std::to_string(listener.port());
    // The whole log, in order: the registration's connection, then each add followed by its
    // notification to the one client.
    EXPECT_EQ(server.log.lines(),
        (std::vector<std::string>{ kConnected, "Register request received", "Client registered: " + registration,
            kDisconnected, "Patient 2 added", "Notified " + registration + " of UPDATEPATIENT 2", "Patient 3 added",
            "Notified " + registration + " of UPDATEPATIENT 3" }));

    const auto clients = device.clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].ip, "127.0.0.1");
    const DeviceStatus status = device.status();
    EXPECT_TRUE(status.started);
    EXPECT_TRUE(status.serving);
    EXPECT_EQ(stateText(status.state), "normal");
    EXPECT_EQ(status.patients, 2u);
    EXPECT_EQ(status.clients, 1u);
    EXPECT_EQ(status.tcpPort, server.port());
    EXPECT_NE(status.udpPort, 0);
}

TEST(SimulatedDevice, OperatorStateReachesClientsAndRequestsSeeIt)
{
    TestServer server;
    ChangeRecorder changes(server.device);
    NotificationListener listener;
    ASSERT_EQ(registerClient(server.port(), listener.port()), R"({"type":"OK"})");

    // Each operator state with the exact notification text expected; a break carries an until
    // field, here "0".
    const std::vector<std::pair<OperatingState, std::string>> cases = {
        { OperatingState::Break, R"({"type":"STATE","state":"break","until":"0"})" },
        { OperatingState::Off, R"({"type":"STATE","state":"off"})" },
        { OperatingState::Normal, R"({"type":"STATE","state":"normal"})" },
    };
    for (const auto &[state, message] : cases) {
        EXPECT_TRUE(server.device.setState(state).succeeded());
        EXPECT_EQ(listener.nextMessage(), message);
        EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})"), message) << "the reply has the same form";
    }
    // One State change per setState, three in all.
    EXPECT_EQ(changes.take(), std::vector<SimulatedDevice::Change>(3, SimulatedDevice::Change::State));

    // A client's STOP changes the state but is no operator's change: nobody is told.
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"STOP"})"), R"({"type":"OK"})");
    // After a client's STOP the state reads break.
    EXPECT_EQ(stateText(server.device.state()), "break");
    EXPECT_TRUE(changes.take().empty());
    EXPECT_TRUE(listener.silent());
}

// The changes that the tool panels follow come from whoever made them, and the registry keeps what
// the panels show of each client: when it registered, its requests and its last notification.
TEST(SimulatedDevice, ClientsDeliveriesFindingsAndFaultRulesAreAnnounced)
{
    using Change = SimulatedDevice::Change;
    TestServer server;
    SimulatedDevice &device = server.device;
    // Only the tool-panel kinds are recorded here. Requests are counted by a separate listener
    // into an atomic, because callbacks may come from any thread.
    ChangeRecorder changes(device, { Change::Clients, Change::Delivery, Change::Findings, Change::Faults });
    std::atomic<int> requests = 0;
    const int counter = device.addListener([&requests](Change change) {
        if (change == Change::Requests) {
            ++requests;
        }
    });
    const auto before = std::chrono::system_clock::now();
    NotificationListener listener;
    ASSERT_EQ(registerClient(server.port(), listener.port()), R"({"type":"OK"})");
    // Registering announces exactly one Clients change.
    EXPECT_EQ(changes.take(), std::vector{ Change::Clients });

    EXPECT_EQ(roundTrip(server.port(), R"({"type":"SETQUEUES","queues":[4,5]})"), R"({"type":"OK"})");
    ASSERT_TRUE(roundTrip(server.port(), R"({"type":"GETSTATE"})"));
    EXPECT_EQ(changes.take(), std::vector{ Change::Clients }) << "new queues; GETSTATE changes no registration";
    // The Requests change counts REGISTER, while the client's own request counter checked below
    // leaves it out.
    EXPECT_EQ(requests.load(), 3) << "REGISTER, SETQUEUES, GETSTATE";

    ASSERT_TRUE(device.setState(OperatingState::Break).succeeded());
    ASSERT_TRUE(listener.nextMessage());
    EXPECT_EQ(changes.take(), std::vector{ Change::Delivery });
    std::vector<TRegisteredClient> clients = device.clients();
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].queues, (std::vector<std::int32_t>{ 4, 5 }));
    EXPECT_EQ(clients[0].requests, 2u) << "SETQUEUES and GETSTATE; REGISTER is not counted";
    // registeredAt must lie between the clock read before registering and now.
    EXPECT_GE(clients[0].registeredAt, before);
    EXPECT_LE(clients[0].registeredAt, std::chrono::system_clock::now());
    ASSERT_TRUE(clients[0].lastDelivery);
    EXPECT_EQ(clients[0].lastDelivery->verdict, ListenerVerdict::Delivered);

    // A request that breaks a rule is a new finding; the same again only counts up, and counts too.
    ASSERT_TRUE(roundTrip(server.port(), "nonsense\r\n"));
    ASSERT_TRUE(roundTrip(server.port(), "nonsense\r\n"));
    // Each malformed request announces Findings, the second one too, although it only raises the
    // count of an existing finding.
    EXPECT_EQ(changes.take(), (std::vector{ Change::Findings, Change::Findings }));

    // A rule added, a fault that it makes, the rule removed: each is a change of the rules.
    device.faults().add({ parseFaultRule(*parseJson(R"({"id":"gone","where":"tcp","what":"close"})")) });
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})"), "");
    EXPECT_TRUE(device.faults().remove("gone"));
    EXPECT_FALSE(device.faults().remove("gone"));
    // Three Faults changes: the rule added, the fault it caused and the rule removed. The second
    // remove finds nothing, returns false and announces nothing.
    EXPECT_EQ(changes.take(), (std::vector{ Change::Faults, Change::Faults, Change::Faults }));

    // The operator removes the registration by hand: it is gone, said in the log, and the client's
    // next request is refused.
    EXPECT_FALSE(device.removeClient(clients[0].serial + 1));
    EXPECT_TRUE(device.removeClient(clients[0].serial));
    EXPECT_FALSE(device.removeClient(clients[0].serial));
    EXPECT_TRUE(device.clients().empty());
    EXPECT_EQ(changes.take(), std::vector{ Change::Clients });
    EXPECT_TRUE(server.log.waitFor("Client removed by hand: 127.0.0.1:" + std::to_string(listener.port()), 1));
    // Once the registration is removed, requests from that address get the not-registered refusal
    // with code 3.
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})"),
        R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    // Removed here, before requests goes out of scope, because the callback holds it by reference.
    device.removeListener(counter);
}

// A notification that fails is kept as the entry's last outcome, with its reason.
TEST(SimulatedDevice, AFailedNotificationIsTheEntrysLastOutcome)
{
    TestServer server;
    const std::uint16_t closed = testing::freeTcpPort();
    // The entry goes straight into the registry without a REGISTER request, pointing at a port
    // where nothing accepts.
    registerDirectly(server.device.registeredClients(), "127.0.0.1", closed);
    const auto before = std::chrono::system_clock::now();
    // With its only client unreachable, the delivery does not succeed, and the entry records a
    // Refused verdict with a reason.
    EXPECT_FALSE(server.device.setState(OperatingState::Off).succeeded());
    const std::vector<TRegisteredClient> clients = server.device.clients();
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_TRUE(clients[0].lastDelivery);
    EXPECT_EQ(clients[0].lastDelivery->verdict, ListenerVerdict::Refused);
    EXPECT_FALSE(clients[0].lastDelivery->detail.empty());
    EXPECT_GE(clients[0].lastDelivery->at, before);
}

TEST(SimulatedDevice, AFailedNotificationNamesTheClientAndKeepsTheChange)
{
    TestServer server;
    NotificationListener listener;
    const std::uint16_t closed = testing::closedTcpPort();
    // The unreachable client is registered first, so its failure comes before the working client's
    // turn.
    ASSERT_EQ(registerClient(server.port(), closed), R"({"type":"OK"})");
    ASSERT_EQ(registerClient(server.port(), listener.port()), R"({"type":"OK"})");

    const DeliveryReport report = server.device.setState(OperatingState::Break);
    // The report names the failing client as address:port, and the first failure's text includes
    // it.
    EXPECT_EQ(report.failed, std::vector<std::string>{ "127.0.0.1:" + std::to_string(closed) });
    EXPECT_NE(report.firstFailure.find("127.0.0.1:" + std::to_string(closed)), std::string::npos);
    // The state is changed even though one client was not told.
    EXPECT_EQ(stateText(server.device.state()), "break");
    EXPECT_EQ(listener.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})")
        << "the client after the failing one is told";
}

// A client's update, as the device wires it: every registered client has the updated patient, in
// UTF-8 JSON that reads back, by the time the requester has its reply, and a client that cannot be
// reached keeps neither the requester nor the clients after it from their part.
TEST(SimulatedDevice, AClientsUpdateReachesEveryRegisteredClientBeforeItsReply)
{
    TestServer server;
    NotificationListener first;
    NotificationListener second;
    ASSERT_EQ(registerClient(server.port(), testing::closedTcpPort()), R"({"type":"OK"})");
    ASSERT_EQ(registerClient(server.port(), first.port()), R"({"type":"OK"})");
    ASSERT_EQ(registerClient(server.port(), second.port()), R"({"type":"OK"})");
    // Creates patient 2 for the update to target, then drains the notifications that this add
    // caused.
    server.device.addPatient(TPacient());
    ASSERT_TRUE(first.nextMessage());
    ASSERT_TRUE(second.nextMessage());

    // From an unregistered address; the surname in the code page, the first name ending in a
    // backslash.
    const std::string update = "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"firstName\":\"x\\\\\","
                               "\"lastName\":\"Nov\xE1kov\xE1\",\"state\":\"Cleared\"}}";
    EXPECT_EQ(roundTrip(server.port(), update, "127.0.0.2"), R"({"type":"OK"})");
    for (NotificationListener *listener : { &first, &second }) {
        // The pushes were complete when the reply was written: their connections are already waiting.
        const auto pushed = listener->waitingMessage();
        ASSERT_TRUE(pushed);
        const auto message = parseJson(*pushed);
        ASSERT_TRUE(message) << *pushed;
        EXPECT_EQ(message->find("type")->text(), "UPDATEPATIENT");
        const JsonValue *patient = message->find("patient");
        ASSERT_NE(patient, nullptr) << *pushed;
        // The JSON escape decodes to a single trailing backslash.
        EXPECT_EQ(patient->find("firstName")->text(), "x\\");
        EXPECT_EQ(patient->find("lastName")->text(), "Nov\xC3\xA1kov\xC3\xA1");
        EXPECT_NE(pushed->find("Nov\xC3\xA1kov\xC3\xA1"), std::string::npos) << "UTF-8 on the wire";
        EXPECT_EQ(patient->find("state")->text(), "Cleared");
    }
    // The device keeps the decoded first name, trailing backslash included.
    EXPECT_EQ(server.device.patients().at(0).jmeno, "x\\");
    const std::string list = roundTrip(server.port(), R"({"type":"GETPATIENTS"})").value_or("");
    EXPECT_NE(list.find(R"("lastName":"Nov?kov?")"), std::string::npos)
        << "the reply carries one ? per character above U+007F: " << list;
}

TEST(SimulatedDevice, StartAndStopFollowTheOperatorsButton)
{
    // A port that is free at this moment, put in the settings; the device is built but not
    // started.
    const std::uint16_t port = testing::freeTcpPort();
    SimulatedDevice device(loopbackSettings(port));
    ChangeRecorder changes(device);
    EXPECT_EQ(stateText(device.state()), "") << "no state before the first start";
    EXPECT_FALSE(device.status().started);
    EXPECT_EQ(device.tcpPort(), port);

    // Three rounds show that the device starts again after each stop, on the same port.
    for (int round = 0; round < 3; ++round) {
        device.start();
        EXPECT_TRUE(device.isStarted());
        EXPECT_EQ(stateText(device.state()), "normal");
        // A request of type OK gets "{}" back, which shows the TCP server answers after each
        // start.
        EXPECT_EQ(roundTrip(port, R"({"type":"OK"})"), "{}");
        device.stop();
        EXPECT_EQ(stateText(device.state()), "off");
        EXPECT_FALSE(device.status().serving);
    }
    // Every start and every stop is announced as Started, so three rounds make six.
    EXPECT_EQ(changes.take(), std::vector<SimulatedDevice::Change>(6, SimulatedDevice::Change::Started));
    device.stop();
    EXPECT_TRUE(changes.take().empty()) << "stopping a stopped device changes nothing";
}

// A taken TCP port: the start raises naming the port, the UDP server started before stays active,
// and the device counts as started until the operator stops it.
TEST(SimulatedDevice, AStartOnATakenPortRaisesAndLeavesTheDeviceToBeStopped)
{
    // Another server already holds the port the device is given.
    TestServer other;
    SimulatedDevice device(loopbackSettings(other.port()));
    ChangeRecorder changes(device);
    try {
        device.start();
        FAIL() << "the start did not fail";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(other.port())), std::string::npos) << error.what();
    }
    const DeviceStatus status = device.status();
    // The device is started with state normal but is not serving; only stop() returns it to off,
    // as checked below.
    EXPECT_TRUE(status.started);
    EXPECT_FALSE(status.serving);
    EXPECT_EQ(stateText(status.state), "normal");
    // The failed start is still announced once.
    EXPECT_EQ(changes.take(), std::vector{ SimulatedDevice::Change::Started });
    device.stop();
    EXPECT_FALSE(device.isStarted());
    EXPECT_EQ(stateText(device.state()), "off");
}

// The device on a thread of its own: Start and Stop called from another thread run there, and
// discovery is answered from its event loop.
TEST(SimulatedDevice, OperationsFromAnotherThreadAndDiscoveryOnTheDevicesThread)
{
    DeviceSettings settings = loopbackSettings();
    settings.deviceId = "KELVARA01";
    // The device lives on a DeviceThread; start() and stop() below are called from the test's
    // thread.
    DeviceThread host(settings, false);
    SimulatedDevice &device = host.device();
    EXPECT_EQ(device.id(), "KELVARA01");
    device.start(); // from the test's thread
    ASSERT_TRUE(device.status().serving);

    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint responder(asio::ip::address_v4::loopback(), device.udpPort());
    const std::string request = R"({"type":"DISCOVER_REQUEST"})";
    socket.send_to(asio::buffer(request), responder);
    // The zero-filled buffer is cut to the received size afterwards. If nothing arrives within
    // five seconds, received stays 0 and the answer is empty, so the find fails.
    std::string answer(8192, '\0');
    std::size_t received = 0;
    // The receive is asynchronous so that run_for can bound the wait; a blocking receive would
    // hang on a lost datagram.
    socket.async_receive(asio::buffer(answer), [&](std::error_code, std::size_t n) { received = n; });
    io.run_for(5s);
    answer.resize(received);
    EXPECT_NE(answer.find(R"("mac":"KELVARA01")"), std::string::npos) << answer;

    device.stop();
    EXPECT_FALSE(device.isStarted());
    EXPECT_EQ(stateText(device.state()), "off");
}

// The discovery steps of the previous test as a helper. It returns the first datagram answering a
// DISCOVER_REQUEST within five seconds, or an empty string.
std::string discoverAnswer(std::uint16_t udpPort)
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint responder(asio::ip::address_v4::loopback(), udpPort);
    const std::string request = R"({"type":"DISCOVER_REQUEST"})";
    socket.send_to(asio::buffer(request), responder);
    std::string answer(8192, '\0');
    std::size_t received = 0;
    socket.async_receive(asio::buffer(answer), [&](std::error_code, std::size_t n) { received = n; });
    io.run_for(5s);
    answer.resize(received);
    return answer;
}

// A restart as a rebooted device: the registry is emptied, so a client hears nothing until it
// registers again; the patients, the ports and (unless asked otherwise) the identifier stay.
TEST(SimulatedDevice, ARestartEmptiesTheRegistryAndKeepsOrRenewsTheIdentifier)
{
    DeviceSettings settings = loopbackSettings();
    settings.deviceId = "KELVARA02";
    DeviceThread host(settings, false);
    SimulatedDevice &device = host.device();
    device.start();
    // Made after the start, so the start's own Started change is not among those taken after the
    // restart.
    ChangeRecorder changes(device);
    std::vector<TrafficEvent> seen;
    std::mutex seenMutex;
    // Traffic events may come from the device's thread, so they are kept under seenMutex.
    const int traffic = device.addTrafficListener([&](const TrafficEvent &event) {
        std::lock_guard lock(seenMutex);
        seen.push_back(event);
    });
    const std::uint16_t tcpPort = device.tcpPort();
    const std::uint16_t udpPort = device.udpPort();
    NotificationListener listener;
    ASSERT_EQ(registerClient(tcpPort, listener.port()), R"({"type":"OK"})");
    device.setState(OperatingState::Break);
    ASSERT_TRUE(listener.nextMessage());
    device.addPatient(TPacient());
    ASSERT_TRUE(listener.nextMessage());

    // false keeps the identifier, as the checks below show.
    device.restart(false); // from the test's thread: handed over
    EXPECT_EQ(changes.take(),
        (std::vector{ SimulatedDevice::Change::State, SimulatedDevice::Change::PatientAdded,
            SimulatedDevice::Change::Restarted }));
    EXPECT_TRUE(device.status().serving);
    EXPECT_EQ(stateText(device.state()), "normal") << "a rebooted device serves in its first state";
    EXPECT_EQ(device.clients().size(), 0u);
    EXPECT_EQ(device.patients().size(), 1u);
    EXPECT_EQ(device.id(), "KELVARA02");
    EXPECT_EQ(device.tcpPort(), tcpPort);
    EXPECT_EQ(device.udpPort(), udpPort);
    device.addPatient(TPacient());
    // The registry was emptied, so this add reaches no client.
    EXPECT_TRUE(listener.silent()) << "the client was forgotten";

    ASSERT_EQ(registerClient(tcpPort, listener.port()), R"({"type":"OK"})");
    device.addPatient(TPacient());
    EXPECT_TRUE(listener.nextMessage()) << "registered again, it hears again";
    EXPECT_NE(discoverAnswer(udpPort).find(R"("mac":"KELVARA02")"), std::string::npos);

    // true renews the identifier: a different one of 10 characters, shown in status and in
    // discovery on the unchanged UDP port.
    device.restart(true);
    const std::string renewed = device.id();
    EXPECT_NE(renewed, "KELVARA02");
    EXPECT_EQ(renewed.size(), 10u);
    EXPECT_EQ(device.status().id, renewed);
    EXPECT_EQ(device.udpPort(), udpPort);
    EXPECT_NE(discoverAnswer(udpPort).find(R"("mac":")" + renewed + "\""), std::string::npos)
        << "discovery answers with the new identifier";

    // A stopped device boots too.
    device.stop();
    // Restarting a stopped device starts it, and it keeps the renewed identifier.
    device.restart(false);
    EXPECT_TRUE(device.isStarted());
    EXPECT_EQ(device.id(), renewed);

    device.removeTrafficListener(traffic);
    // Locked because the callback writes seen under the same mutex.
    std::lock_guard lock(seenMutex);
    const auto registrations = std::count_if(seen.begin(), seen.end(),
        [](const TrafficEvent &event) { return event.kind == TrafficEvent::Kind::Registered; });
    // Two registrations, before and after the first restart, each with its own REGISTER request.
    EXPECT_EQ(registrations, 2);
    const auto registers = std::count_if(seen.begin(), seen.end(), [](const TrafficEvent &event) {
        return event.kind == TrafficEvent::Kind::Request && event.type == "REGISTER";
    });
    EXPECT_EQ(registers, 2);
}

// A failed notification is seen by traffic listeners, with the client it missed.
TEST(SimulatedDevice, TrafficListenersHearOfAFailedNotification)
{
    TestServer server;
    std::vector<TrafficEvent> seen;
    const int traffic = server.device.addTrafficListener([&](const TrafficEvent &event) { seen.push_back(event); });
    const std::uint16_t closed = testing::closedTcpPort();
    // registerDirectly adds no traffic event, so the failed push is the only one seen.
    registerDirectly(server.device.registeredClients(), "127.0.0.1", closed);
    server.device.setState(OperatingState::Break);
    server.device.removeTrafficListener(traffic);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, TrafficEvent::Kind::NotificationFailed);
    EXPECT_EQ(seen[0].ip, "127.0.0.1");
    EXPECT_EQ(seen[0].port, closed);
}

TEST(SimulatedDevice, LoadedPatientsKeepTheirIdsAndTheCounterContinuesAfterTheLargest)
{
    SimulatedDevice device(loopbackSettings());
    std::vector<TPacient> loaded(3);
    loaded[0].id = 7;
    loaded[1].id = 41;
    loaded[2].id = 5;
    device.loadPatients(loaded);
    // Loaded ids are kept, and the counter resumes after the largest, 41, even though it was not
    // loaded last: the next add gets 42.
    EXPECT_EQ(device.addPatient(TPacient()).patient.id, 42);
    const auto patients = device.patients();
    ASSERT_EQ(patients.size(), 4u);
    // Loaded patients keep their order, and the new one is appended fourth.
    EXPECT_EQ(patients[1].id, 41);
    EXPECT_EQ(patients[3].id, 42);
}

} // namespace

} // namespace kelvara::sim
