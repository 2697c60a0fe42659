#include "common/JsonParser.h"
#include "device/SimulatedDevice.h"
#include "device/tests/BadNetworkProxy.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/RecordingListener.h"
#include "device/tests/TestServer.h"
#include "net/tests/LoopbackClient.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 3;
constexpr int kPatientsPerClient = 3;
constexpr int kUpdatesPerClient = 20;
constexpr int kOperatorChanges = 8;
constexpr int kDeadListeners = 2;
// Tries of one request before a client gives up on it; with the chances below, giving up means a
// fault of the device, not bad luck.
constexpr int kAttempts = 25;
constexpr auto kReplyLimit = 3s;
// A reply may come this much later than the client's time-out before the client is back.
constexpr auto kReplySlack = 1s;

constexpr const char *kOk = R"({"type":"OK"})";
constexpr const char *kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";

const BadNetworkProxy::Chances kRequestPath{ 0.08, 0.06, 0.06, 0.05 };
const BadNetworkProxy::Chances kNotificationPath{ 0.08, 0.05, 0.05, 0.05 };

std::string visitReason(int patientId, int update)
{
    return "p" + std::to_string(patientId) + "-u" + std::to_string(update);
}

// What a notification is about: "STATE:<state>" or "P:<id>:<visit reason>"; empty for bytes that are
// no whole notification.
std::string notificationKey(const std::string &bytes)
{
    const auto message = parseJson(bytes);
    if (!message || !message->isObject() || message->find("type") == nullptr) {
        return {};
    }
    const std::string &type = message->find("type")->text();
    if (type == "STATE" && message->find("state") != nullptr) {
        return "STATE:" + message->find("state")->text();
    }
    const JsonValue *patient = message->find("patient");
    if (type == "UPDATEPATIENT" && patient != nullptr && patient->find("id") != nullptr
        && patient->find("visitReason") != nullptr) {
        return "P:" + patient->find("id")->text() + ":" + patient->find("visitReason")->text();
    }
    return {};
}

// The id in a visit reason that a client wrote ("p12-u3" names 12); none for any other text.
std::optional<std::string> idInVisitReason(const std::string &reason)
{
    const auto dash = reason.find("-u");
    if (reason.size() < 4 || reason[0] != 'p' || dash == std::string::npos) {
        return std::nullopt;
    }
    return reason.substr(1, dash - 1);
}

// A client that does what a careful one does on a bad network: a time-out on every exchange, a new
// connection for every try, an update sent again until the device confirms it, a new registration
// when the device says it has none.
class CarefulClient
{
public:
    CarefulClient(std::uint16_t devicePort, std::uint16_t listenPort, std::uint32_t randomStart)
        : m_devicePort(devicePort)
        , m_listenPort(listenPort)
        , m_random(randomStart)
    {
    }

    bool registerSelf()
    {
        const std::string request
            = R"({"type":"REGISTER","port":)" + std::to_string(m_listenPort) + R"(,"queues":[0]})" + "\r\n";
        return untilConfirmed(request);
    }

    // Sets the patient's visit reason; whether the device confirmed it.
    bool update(int patientId, int update)
    {
        const std::string request = R"({"type":"UPDATEPATIENT","patient":{"id":)" + std::to_string(patientId)
            + R"(,"visitReason":")" + visitReason(patientId, update) + R"("}})" + "\r\n";
        m_unconfirmed[patientId].insert(update);
        if (!untilConfirmed(request)) {
            return false;
        }
        m_confirmed[patientId] = update;
        m_unconfirmed[patientId].clear();
        return true;
    }

    // Asks until an answer comes; registers again when the device says it knows no registration.
    void ask(const std::string &type)
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const auto reply = exchange(R"({"type":")" + type + R"("})" + "\r\n");
            if (reply == kNotRegistered) {
                ++m_reRegistrations;
                registerSelf();
                return;
            }
            if (reply && parseJson(*reply)) {
                return;
            }
            backOff();
        }
    }

    const std::map<int, int> &confirmed() const { return m_confirmed; }
    const std::map<int, std::set<int>> &unconfirmed() const { return m_unconfirmed; }
    Clock::duration longestExchange() const { return m_longest; }
    int reRegistrations() const { return m_reRegistrations; }

private:
    bool untilConfirmed(const std::string &request)
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (exchange(request) == kOk) {
                return true;
            }
            backOff();
        }
        return false;
    }

    std::optional<std::string> exchange(const std::string &request)
    {
        const auto begun = Clock::now();
        std::optional<std::string> reply;
        try {
            reply = roundTrip(m_devicePort, request, "127.0.0.1", kReplyLimit);
        } catch (const std::exception &) {
            // refused or reset while connecting: one more try
        }
        m_longest = std::max(m_longest, Clock::now() - begun);
        return reply;
    }

    void backOff()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 40)(m_random)));
    }

    const std::uint16_t m_devicePort;
    const std::uint16_t m_listenPort;
    std::mt19937 m_random;
    std::map<int, int> m_confirmed; // by patient: the last update the device confirmed
    std::map<int, std::set<int>> m_unconfirmed; // by patient: updates sent after it, never confirmed
    Clock::duration m_longest{};
    int m_reRegistrations = 0;
};

FaultRule rule(FaultPlace where, FaultKind what, double probability)
{
    FaultRule rule;
    rule.where = where;
    rule.what = what;
    rule.probability = probability;
    return rule;
}

// The device's own faults, rarely: late, lost, cut and slow replies, a false "not registered", late
// notifications. None of them keeps a notification that the device reports as delivered from
// arriving whole.
std::vector<FaultRule> deviceFaults()
{
    FaultRule delay = rule(FaultPlace::Tcp, FaultKind::Delay, 0.04);
    delay.delayMin = 5ms;
    delay.delayMax = 50ms;
    FaultRule truncate = rule(FaultPlace::Tcp, FaultKind::Truncate, 0.02);
    truncate.bytes = 5;
    FaultRule dribble = rule(FaultPlace::Tcp, FaultKind::Dribble, 0.02);
    dribble.chunk = 4;
    dribble.interval = 2ms;
    FaultRule notRegistered = rule(FaultPlace::Tcp, FaultKind::Nok, 0.05);
    notRegistered.types = { "PING", "GETSTATE" };
    notRegistered.message = "Klient neni zaregistrovan";
    notRegistered.code = "3";
    FaultRule lateNotification = rule(FaultPlace::Notification, FaultKind::Delay, 0.04);
    lateNotification.delayMin = 5ms;
    lateNotification.delayMax = 50ms;
    return { delay, rule(FaultPlace::Tcp, FaultKind::Close, 0.02), rule(FaultPlace::Tcp, FaultKind::Reset, 0.02),
        truncate, dribble, notRegistered, lateNotification };
}

// One client's side of the bad network: its listener, the proxy before it, the proxy before the
// device, and the client itself.
struct ClientSide {
    ClientSide(std::uint16_t devicePort, std::uint32_t randomStart, int index)
        : notifications(listener.port(), randomStart + 100 + static_cast<std::uint32_t>(index), kNotificationPath)
        , requests(devicePort, randomStart + 200 + static_cast<std::uint32_t>(index), kRequestPath)
        , client(requests.port(), notifications.port(), randomStart + 300 + static_cast<std::uint32_t>(index))
    {
    }

    RecordingListener listener;
    BadNetworkProxy notifications;
    BadNetworkProxy requests;
    CarefulClient client;
    std::vector<int> patientIds;
    bool registered = false;
    int unconfirmedUpdates = 0;
};

std::map<std::string, int> keyCounts(const std::vector<std::string> &texts)
{
    std::map<std::string, int> counts;
    for (const std::string &text : texts) {
        counts[notificationKey(text)] += 1;
    }
    return counts;
}

// The failures that the conformance report counts for 127.0.0.1's listeners.
std::uint64_t listenerFailuresInReport(const JsonValue &report)
{
    std::uint64_t total = 0;
    const JsonValue &clients = *report.find("clients");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (clients.at(i).find("address")->text() != "127.0.0.1") {
            continue;
        }
        const JsonValue &findings = *clients.at(i).find("findings");
        for (std::size_t f = 0; f < findings.size(); ++f) {
            if (findings.at(f).find("rule")->text().starts_with("listener-")) {
                total += std::stoull(findings.at(f).find("count")->text());
            }
        }
    }
    return total;
}

std::size_t linesStartingWith(const std::vector<std::string> &lines, const std::string &prefix)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &line) { return line.starts_with(prefix); }));
}

// Clients register, update their own patients and ask for the device's state through a network that
// delays, cuts, resets and trickles their connections and the device's notifications, while the
// device makes faults of its own and the operator changes the state and adds patients: every
// confirmed update is stored on its own patient, every notification that the device reports as
// delivered reached the listener whole unless the network itself lost it, and every one that it
// reports as failed is in the log and in the conformance report.
TEST(BadNetworkTest, CarefulClientsKeepTheirUpdatesAndNotificationsThroughABadNetwork)
{
    const std::uint32_t randomStart = std::random_device()();
    SCOPED_TRACE("random start " + std::to_string(randomStart));

    DeviceSettings settings = loopbackSettings();
    settings.faultRandomStart = randomStart;
    SimulatedDevice device(settings);
    LogRecorder log(device.journal());
    device.start();
    device.faults().add(deviceFaults());

    std::vector<std::unique_ptr<ClientSide>> sides;
    for (int c = 0; c < kClients; ++c) {
        sides.push_back(std::make_unique<ClientSide>(device.tcpPort(), randomStart, c));
        for (int p = 0; p < kPatientsPerClient; ++p) {
            TPacient patient;
            patient.jmeno = "Client" + std::to_string(c);
            sides.back()->patientIds.push_back(device.addPatient(patient).patient.id);
        }
    }
    std::set<std::int32_t> deadPorts;
    for (int d = 0; d < kDeadListeners; ++d) {
        const std::uint16_t port = testing::closedTcpPort();
        deadPorts.insert(port);
        registerDirectly(device.registeredClients(), "127.0.0.1", port);
    }

    std::vector<std::thread> clients;
    for (auto &side : sides) {
        clients.emplace_back([&side = *side] {
            side.registered = side.client.registerSelf();
            for (int k = 1; k <= kUpdatesPerClient; ++k) {
                const int id = side.patientIds[static_cast<std::size_t>(k) % side.patientIds.size()];
                side.unconfirmedUpdates += side.client.update(id, k) ? 0 : 1;
                if (k % 4 == 0) {
                    side.client.ask(k % 8 == 0 ? "GETSTATE" : "PING");
                }
                if (k % 7 == 0) {
                    side.client.ask("GETPATIENTS");
                }
            }
        });
    }
    // The operator's changes, each with what the device reports of its delivery.
    std::vector<std::pair<std::string, DeliveryReport>> changes;
    std::thread operatorThread([&] {
        for (int i = 0; i < kOperatorChanges; ++i) {
            std::this_thread::sleep_for(20ms);
            if (i % 2 == 0) {
                const OperatingState state = i % 4 == 0 ? OperatingState::Break : OperatingState::Normal;
                changes.emplace_back("STATE:" + std::string(stateText(state)), device.setState(state));
            } else {
                TPacient patient;
                patient.duvod = "operator-" + std::to_string(i);
                AddedPatient added = device.addPatient(patient);
                changes.emplace_back(
                    "P:" + std::to_string(added.patient.id) + ":" + patient.duvod, std::move(added.delivery));
            }
        }
    });
    for (std::thread &client : clients) {
        client.join();
    }
    operatorThread.join();

    for (auto &side : sides) {
        ASSERT_TRUE(side->requests.waitIdle(15s));
        ASSERT_TRUE(side->notifications.waitIdle(15s));
        const std::size_t forwarded = side->notifications.records().size();
        const auto deadline = Clock::now() + 10s;
        while (side->listener.count() < forwarded && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(side->listener.count(), forwarded) << "every connection of the proxy reached the listener";
    }

    // Every confirmed update is stored, on its own patient; an update never confirmed may be there
    // instead only when it was sent after the last confirmed one.
    std::map<int, std::string> stored;
    for (const TPacient &patient : device.patients()) {
        stored[patient.id] = patient.duvod;
        const auto named = idInVisitReason(patient.duvod);
        EXPECT_TRUE(!named || *named == std::to_string(patient.id))
            << "patient " << patient.id << " holds the update " << patient.duvod;
    }
    for (const auto &side : sides) {
        EXPECT_TRUE(side->registered);
        EXPECT_EQ(side->unconfirmedUpdates, 0) << "updates the device never confirmed in " << kAttempts << " tries";
        EXPECT_LE(side->client.longestExchange(), kReplyLimit + kReplySlack);
        for (const auto &[id, update] : side->client.confirmed()) {
            std::set<std::string> allowed{ visitReason(id, update) };
            for (const int later : side->client.unconfirmed().at(id)) {
                allowed.insert(visitReason(id, later));
            }
            EXPECT_TRUE(allowed.contains(stored[id])) << "patient " << id << " holds " << stored[id];
        }
        EXPECT_EQ(side->client.confirmed().size(), side->patientIds.size());
    }

    // The operator's notifications: what the device reports for each entry against what reached the
    // proxy before that entry's listener. A dead listener never gets one.
    std::map<std::uint16_t, ClientSide *> sideByPort;
    for (auto &side : sides) {
        sideByPort[side->notifications.port()] = side.get();
    }
    std::map<std::uint16_t, std::map<std::string, int>> delivered;
    std::map<std::uint16_t, std::map<std::string, int>> failed;
    std::map<std::uint16_t, int> failuresByPort;
    for (const auto &[key, report] : changes) {
        for (const DeliveryOutcome &outcome : report.outcomes) {
            const auto port = static_cast<std::uint16_t>(outcome.client.port);
            if (deadPorts.contains(outcome.client.port)) {
                EXPECT_NE(outcome.verdict, ListenerVerdict::Delivered) << key << " to dead port " << port;
            } else {
                ASSERT_TRUE(sideByPort.contains(port)) << "an entry that nobody registered: " << port;
            }
            const bool ok = outcome.verdict == ListenerVerdict::Delivered;
            (ok ? delivered : failed)[port][key] += 1;
            failuresByPort[port] += ok ? 0 : 1;
        }
    }
    const std::vector<std::string> lines = log.lines();
    for (const auto &[port, count] : failuresByPort) {
        EXPECT_GE(linesStartingWith(lines, "Cannot notify the client at 127.0.0.1:" + std::to_string(port) + " "),
            static_cast<std::size_t>(count))
            << "the log names every failed delivery to port " << port;
    }
    for (auto &[port, side] : sideByPort) {
        const auto records = side->notifications.records();
        std::vector<std::string> reachedProxy;
        std::vector<std::string> forwardedWhole;
        int lostByTheNetwork = 0;
        for (const BadNetworkProxy::Record &record : records) {
            // A cut or reset may follow the message's bytes before their end-of-stream is read.
            if (!notificationKey(record.fromSource).empty()) {
                reachedProxy.push_back(record.fromSource);
            }
            if (record.forwardedWhole) {
                forwardedWhole.push_back(record.fromSource);
            } else {
                ++lostByTheNetwork;
            }
        }
        const auto reached = keyCounts(reachedProxy);
        for (const auto &[key, count] : delivered[port]) {
            const int arrived = reached.contains(key) ? reached.at(key) : 0;
            EXPECT_GE(arrived, count) << key << " reported delivered to port " << port;
            EXPECT_LE(arrived, count + failed[port][key]) << key << " arrived more often than it was sent";
        }
        // What the network passed on arrived whole, and only what it lost may arrive broken.
        std::vector<std::string> wholeAtListener;
        int broken = 0;
        for (const RecordingListener::Arrival &arrival : side->listener.arrivals()) {
            if (arrival.ended && !notificationKey(arrival.bytes).empty()) {
                wholeAtListener.push_back(arrival.bytes);
            } else {
                ++broken;
            }
        }
        std::sort(forwardedWhole.begin(), forwardedWhole.end());
        std::sort(wholeAtListener.begin(), wholeAtListener.end());
        EXPECT_EQ(wholeAtListener, forwardedWhole) << "listener of port " << port;
        EXPECT_LE(broken, lostByTheNetwork) << "listener of port " << port;
        for (const std::string &text : wholeAtListener) {
            const std::string key = notificationKey(text);
            if (!key.starts_with("P:")) {
                continue;
            }
            const std::size_t colon = key.find(':', 2);
            const auto named = idInVisitReason(key.substr(colon + 1));
            EXPECT_TRUE(!named || *named == key.substr(2, colon - 2))
                << "a notification of the wrong patient: " << text;
        }
    }

    // Every failed delivery, the clients' updates' included, is in the log and in the conformance
    // report: each update and each operator change failed at least at the dead listeners.
    const std::size_t failuresLogged = linesStartingWith(lines, "Cannot notify the client at ");
    EXPECT_EQ(listenerFailuresInReport(device.conformance().report()), failuresLogged);
    EXPECT_GE(
        failuresLogged, static_cast<std::size_t>(kDeadListeners * (kOperatorChanges + kClients * kUpdatesPerClient)));
    for (const std::int32_t port : deadPorts) {
        EXPECT_GE(linesStartingWith(lines, "Cannot notify the client at 127.0.0.1:" + std::to_string(port) + " "),
            static_cast<std::size_t>(kOperatorChanges + kClients * kUpdatesPerClient));
    }

    std::map<BadNetworkProxy::Fault, int> made;
    for (const auto &side : sides) {
        for (const BadNetworkProxy *proxy : { &side->requests, &side->notifications }) {
            for (const BadNetworkProxy::Record &record : proxy->records()) {
                const bool strikes
                    = record.fault != BadNetworkProxy::Fault::Cut && record.fault != BadNetworkProxy::Fault::Reset;
                made[record.fault] += strikes || record.faultMade ? 1 : 0;
            }
        }
    }
    for (const auto fault : { BadNetworkProxy::Fault::Delay, BadNetworkProxy::Fault::Cut, BadNetworkProxy::Fault::Reset,
             BadNetworkProxy::Fault::Trickle }) {
        EXPECT_GT(made[fault], 0) << "the network never made a " << BadNetworkProxy::faultName(fault);
    }
    device.stop();
}

} // namespace
} // namespace kelvara::sim
