/*
 * End-to-end tests that drive a real device over loopback TCP, UDP and notification sockets. Each
 * test checks what a client receives and the "Fault injected: " log lines. Most rules carry
 * "next":1, so each fault happens once and the request after it is served as usual. request()
 * opens a connection, sends one request and records every piece of the reply until the stream
 * ends. The last test checks the errors that readFaultRules raises for rule files.
 */
#include "common/JsonParser.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/TestServer.h"
#include "faults/FaultRulesFile.h"
#include "net/tests/NotificationListener.h"
#include "patients/PatientRegister.h"
#include "testsupport/FreePort.h"
#include "testsupport/ParseJson.h"
#include "testsupport/WaitUntil.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// The device's reply to PING in these tests; several checks compare a reply with it or with its
// first bytes.
const std::string kPingReply = R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})";

// What a client sees of one request: the bytes until the end of the stream, how the stream ended,
// and the times at which the pieces arrived.
struct Seen {
    std::string bytes;
    asio::error_code end;
    std::vector<Clock::duration> arrivals;
    Clock::duration total{};
};

// Reads until the first error, so `end` tells how the stream ended: eof for a close,
// connection_reset for a reset.
Seen request(std::uint16_t port, const std::string &request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // The clock starts after the connection is made, so connecting does not count toward a delay.
    const auto start = Clock::now();
    asio::write(socket, asio::buffer(request));
    Seen seen;
    char buffer[4096];
    while (true) {
        asio::error_code error;
        // Each return of read_some is one arrival; the dribble check counts these.
        const std::size_t count = socket.read_some(asio::buffer(buffer), error);
        if (error) {
            seen.end = error;
            break;
        }
        seen.bytes.append(buffer, count);
        seen.arrivals.push_back(Clock::now() - start);
    }
    seen.total = Clock::now() - start;
    return seen;
}

class FaultInjectionTest : public ::testing::Test
{
protected:
    FaultInjectionTest() { registerDirectly(server.device.registeredClients(), "127.0.0.1", testing::closedTcpPort()); }

    void addRule(const std::string &text)
    {
        // Rules are added now, so their windows count from this call.
        server.device.faults().add(readFaultRules(testing::parseJsonOrThrow(text)));
    }

    std::vector<std::string> faultLines()
    {
        // Each call sees only the lines logged since the last call, as the two fault line checks
        // of the first test expect.
        std::vector<std::string> lines;
        for (const std::string &line : server.log.take()) {
            // rfind at position 0 tests for the prefix.
            if (line.rfind("Fault injected: ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    TestServer server;
};

// Each TCP fault as a client sees it, with its log line beside the request's.
TEST_F(FaultInjectionTest, EachReplyFaultAsAClientSeesIt)
{
    // The first PING waits at least 300 ms; with "next" spent, the second is served at once.
    addRule(R"({"id":"slow","where":"tcp","what":"delay","delayMs":300,"types":["PING"],"next":1})");
    const Seen delayed = request(server.port(), R"({"type":"PING"})");
    EXPECT_EQ(delayed.bytes, kPingReply);
    EXPECT_GE(delayed.total, 300ms);
    EXPECT_EQ(faultLines(),
        std::vector<std::string>{ "Fault injected: slow: the reply to PING from 127.0.0.1 delayed by 300 ms" });
    EXPECT_LT(request(server.port(), R"({"type":"PING"})").total, 300ms) << "the next request is served at once";

    // A close shows as end of stream with no bytes, and a reset as connection_reset.
    addRule(R"({"id":"gone","where":"tcp","what":"close","next":1})");
    const Seen closed = request(server.port(), R"({"type":"PING"})");
    EXPECT_EQ(closed.bytes, "");
    EXPECT_EQ(closed.end, asio::error::eof);

    addRule(R"({"id":"rst","where":"tcp","what":"reset","next":1})");
    const Seen reset = request(server.port(), R"({"type":"PING"})");
    EXPECT_EQ(reset.bytes, "");
    EXPECT_EQ(reset.end, asio::error::connection_reset);

    addRule(R"({"id":"junk","where":"tcp","what":"garbage","bytes":40,"next":1})");
    const Seen garbage = request(server.port(), R"({"type":"PING"})");
    // The garbage is as long as "bytes" asks and differs from the reply's first 40 bytes.
    EXPECT_EQ(garbage.bytes.size(), 40u);
    EXPECT_NE(garbage.bytes, kPingReply.substr(0, 40));

    addRule(R"({"id":"cut","where":"tcp","what":"truncate","bytes":10,"next":1})");
    EXPECT_EQ(request(server.port(), R"({"type":"PING"})").bytes, kPingReply.substr(0, 10));

    addRule(R"({"id":"no","where":"tcp","what":"nok","message":"Zaneprazdneno","code":"9","next":1})");
    EXPECT_EQ(
        request(server.port(), R"({"type":"PING"})").bytes, R"({"type":"NOK","message":"Zaneprazdneno","code":"9"})");

    // The 81-byte reply in 30-byte pieces is 30, 30 and 21: three pieces with two 60 ms pauses
    // between them.
    addRule(R"({"id":"drip","where":"tcp","what":"dribble","chunk":30,"intervalMs":60,"next":1})");
    const Seen dribbled = request(server.port(), R"({"type":"PING"})");
    EXPECT_EQ(dribbled.bytes, kPingReply);
    EXPECT_GE(dribbled.arrivals.size(), 3u) << "the pieces arrive one by one";
    EXPECT_GE(dribbled.total, 2 * 60ms) << "two pauses between three pieces";

    // Waits until the disconnect is logged, so that every fault line is in the log before it is
    // read.
    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));
    EXPECT_EQ(faultLines(),
        (std::vector<std::string>{ "Fault injected: gone: connection closed without the reply to PING from 127.0.0.1",
            "Fault injected: rst: connection reset instead of the reply to PING from 127.0.0.1",
            "Fault injected: junk: 40 random bytes instead of the reply to PING from 127.0.0.1",
            "Fault injected: cut: only the first 10 bytes of the reply to PING from 127.0.0.1",
            "Fault injected: no: the refusal \"Zaneprazdneno\" instead of the reply to PING from 127.0.0.1",
            "Fault injected: drip: the reply to PING from 127.0.0.1 sent 30 bytes every 60 ms" }));
    // Every rule above had "next":1, so none is left to match.
    EXPECT_EQ(request(server.port(), R"({"type":"PING"})").bytes, kPingReply) << "with every rule spent, no fault";
}

// The fault takes the place of the reply only: what the request does happens as it would.
TEST_F(FaultInjectionTest, ARequestTakesEffectWhateverHappensToItsReply)
{
    // Patient 2 exists, so UPDATEPATIENT has a patient to change.
    TPacient patient;
    patient.id = 2;
    server.device.patientList().add(patient);
    NotificationListener listener;
    // A second registration, with a listener, so that the pushed update can be seen.
    registerDirectly(server.device.registeredClients(), "127.0.0.1", listener.port());
    addRule(R"({"where":"tcp","what":"delay","delayMs":200,"types":["UPDATEPATIENT"]})");
    addRule(R"({"where":"tcp","what":"close","types":["STOP"]})");

    // The reply comes late, but the request has already been applied.
    const Seen updated = request(server.port(), R"({"type":"UPDATEPATIENT","patient":{"id":2,"firstName":"Eva"}})");
    EXPECT_EQ(updated.bytes, R"({"type":"OK"})");
    EXPECT_GE(updated.total, 200ms);
    EXPECT_EQ(server.device.patients().at(0).jmeno, "Eva") << "stored";
    const auto pushed = listener.nextMessage();
    ASSERT_TRUE(pushed) << "pushed as usual";
    EXPECT_NE(pushed->find(R"("firstName":"Eva")"), std::string::npos);

    EXPECT_EQ(request(server.port(), R"({"type":"STOP"})").bytes, "");
    // The STOP reply was dropped, yet the state changed.
    EXPECT_EQ(stateText(server.device.state()), "break") << "the dropped reply's request took effect";
}

TEST_F(FaultInjectionTest, RulesMatchTheirTypesAndClientsOnly)
{
    addRule(R"({"where":"tcp","what":"close","types":["GETSTATE"],"clients":["127.0.0.2"]})");
    EXPECT_EQ(request(server.port(), R"({"type":"PING"})").bytes, kPingReply);
    EXPECT_EQ(request(server.port(), R"({"type":"GETSTATE"})").bytes, R"({"type":"STATE","state":"normal"})");
    // The third argument is the address the request comes from, so this request matches both
    // conditions and gets no reply.
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.2"), "");
}

// The next N matching requests, and a chance: the same random start gives the same faults.
TEST(FaultInjection, NextAndRandomChancesRepeat)
{
    // Each run is a fresh device whose generator starts from `randomStart`.
    const auto run = [](std::uint64_t randomStart) {
        DeviceSettings settings = loopbackSettings();
        settings.faultRandomStart = randomStart;
        SimulatedDevice device(settings);
        device.start();
        registerDirectly(device.registeredClients(), "127.0.0.1", testing::closedTcpPort());
        // The first rule closes the first two GETSTATE requests; the second closes each PING with
        // a chance of one half.
        device.faults().add(readFaultRules(testing::parseJsonOrThrow(
            R"([{"where":"tcp","what":"close","types":["GETSTATE"],"next":2},{"where":"tcp","what":"close","types":["PING"],"probability":0.5}])")));
        std::string pattern;
        for (int i = 0; i < 4; ++i) {
            // 'x' marks a request that got no reply, '.' one that got its reply.
            pattern += roundTrip(device.tcpPort(), R"({"type":"GETSTATE"})")->empty() ? 'x' : '.';
        }
        pattern += ' ';
        for (int i = 0; i < 40; ++i) {
            pattern += roundTrip(device.tcpPort(), R"({"type":"PING"})")->empty() ? 'x' : '.';
        }
        return pattern;
    };
    const std::string first = run(42);
    // With "next":2 spent after two faults, the pattern starts "xx.. " whatever the random start.
    EXPECT_EQ(first.substr(0, 5), "xx.. ");
    // The same start gives the same 40 draws and so the same pattern.
    EXPECT_EQ(run(42), first);
    EXPECT_NE(run(43), first);
    const auto faults = std::count(first.begin() + 5, first.end(), 'x');
    // 40 draws at one half give about 20 faults; 8 and 32 leave a wide margin.
    EXPECT_GT(faults, 8);
    EXPECT_LT(faults, 32);
}

// The baseline that measures what fault injection costs: a device made without it applies no
// rule, whatever its plan holds.
TEST(FaultInjection, ADeviceMadeWithoutFaultInjectionAppliesNoRule)
{
    DeviceSettings settings = loopbackSettings();
    // Fault injection is turned off when the device is made; the rules are still added to its plan
    // below.
    settings.faultInjection = false;
    SimulatedDevice device(settings);
    device.start();
    LogRecorder log(device.journal());
    NotificationListener listener;
    registerDirectly(device.registeredClients(), "127.0.0.1", listener.port());
    device.faults().add(readFaultRules(testing::parseJsonOrThrow(
        R"([{"where":"tcp","what":"refuse"},{"where":"tcp","what":"close"},{"where":"notification","what":"drop"}])")));

    // Served although a refuse rule and a close rule are in the plan.
    EXPECT_EQ(roundTrip(device.tcpPort(), R"({"type":"OK"})"), "{}");
    EXPECT_TRUE(device.setState(OperatingState::Break).succeeded());
    // The notification arrives whole although a drop rule is in the plan.
    EXPECT_EQ(listener.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})");
    for (const std::string &line : log.lines()) {
        // No log line may start with "Fault injected".
        EXPECT_EQ(line.rfind("Fault injected", 0), std::string::npos) << line;
    }
}

// A "refuse" rule refuses connections as a computer where nothing listens on the port: the
// connection that arrives as it comes on is reset, the later ones are refused, and once it ends the
// device serves again on the same port.
TEST(FaultInjection, RefusingConnectionsForAWhile)
{
    TestServer server;
    // Connections are refused for 600 ms from now.
    server.device.faults().add(
        readFaultRules(testing::parseJsonOrThrow(R"({"id":"closed","where":"tcp","what":"refuse","forMs":600})")));
    // The reply, or nothing when the connection was refused or broke.
    const auto reply = [&] {
        try {
            return request(server.port(), R"({"type":"OK"})").bytes;
        } catch (const std::system_error &) {
            return std::string();
        }
    };
    const auto start = Clock::now();
    // The first connection arrives as the rule comes on and is reset rather than refused.
    EXPECT_EQ(reply(), "") << "the connection that came as the rule came on is reset";
    EXPECT_EQ(server.log.lines().at(0), "Fault injected: closed: connections are refused");
    asio::io_context io;
    bool refused = false;
    // Keeps connecting until one is refused or 500 ms pass, which is still within the 600 ms
    // window.
    while (!refused && Clock::now() - start < 500ms) {
        asio::ip::tcp::socket socket(io);
        asio::error_code error;
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()), error);
        refused = error == asio::error::connection_refused;
    }
    EXPECT_TRUE(refused) << "a connection while the rule is on is refused";
    EXPECT_TRUE(testing::waitUntil([&] { return reply() == "{}"; }, 5s)) << "served again once the rule ends";
    // Served again only after the window, so at least 500 ms have gone by.
    EXPECT_GE(Clock::now() - start, 500ms);
}

// Discovery answers dropped, delayed and doubled, seen by a client on the device's own thread.
TEST(FaultInjection, DiscoveryAnswersDroppedDelayedAndDoubled)
{
    // The device runs on its own thread, so this thread can wait on its own io_context.
    DeviceThread host(loopbackSettings());
    SimulatedDevice &device = host.device();
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const asio::ip::udp::endpoint responder(asio::ip::address_v4::loopback(), device.udpPort());
    // The answers that arrive within `wait` of one request (no more once `enough` have come), and when
    // the first came.
    const auto discover = [&](std::chrono::milliseconds wait, std::size_t enough) {
        socket.send_to(asio::buffer(std::string(R"({"type":"DISCOVER_REQUEST"})")), responder);
        std::vector<std::string> answers;
        const auto start = Clock::now();
        Clock::duration first{};
        std::array<char, 8192> buffer{};
        std::function<void()> next = [&] {
            socket.async_receive(asio::buffer(buffer), [&](std::error_code error, std::size_t n) {
                if (!error) {
                    if (answers.empty()) {
                        first = Clock::now() - start;
                    }
                    answers.emplace_back(buffer.data(), n);
                    if (answers.size() < enough) {
                        next();
                    } else {
                        io.stop();
                    }
                }
            });
        };
        next();
        // restart is needed because the context was stopped or ran out in the previous call.
        io.restart();
        io.run_for(wait);
        socket.cancel();
        io.restart();
        io.run();
        return std::make_pair(answers, first);
    };
    // Before any rule, one request gets one answer.
    EXPECT_EQ(discover(10s, 1).first.size(), 1u);
    device.faults().add(readFaultRules(testing::parseJsonOrThrow(R"({"where":"discovery","what":"drop","next":1})")));
    // The dropped answer does not come within 300 ms.
    EXPECT_TRUE(discover(300ms, 1).first.empty());
    device.faults().add(
        readFaultRules(testing::parseJsonOrThrow(R"({"where":"discovery","what":"duplicate","next":1})")));
    // The duplicated answer arrives twice, with the same text.
    const auto doubled = discover(10s, 2).first;
    ASSERT_EQ(doubled.size(), 2u);
    EXPECT_EQ(doubled[0], doubled[1]);
    device.faults().add(
        readFaultRules(testing::parseJsonOrThrow(R"({"where":"discovery","what":"delay","delayMs":250,"next":1})")));
    const auto [late, after] = discover(10s, 1);
    EXPECT_EQ(late.size(), 1u);
    EXPECT_GE(after, 250ms);
    // The drop rule was the first rule added without an id, so it was numbered fault-1.
    EXPECT_EQ(
        LogRecorder(device.journal()).count("Fault injected: fault-1: the discovery answer to 127.0.0.1 dropped"), 1u);
}

// Notifications dropped, doubled, malformed and delayed, as the registered client sees them.
TEST_F(FaultInjectionTest, NotificationsDroppedDoubledMalformedAndDelayed)
{
    NotificationListener listener;
    // Registered at the listener's port, which the "clients" of each rule below names.
    server.device.registeredClients().append(TRegisteredClient{ "127.0.0.1", listener.port(), {}, 0 });
    const std::string port = std::to_string(listener.port());
    // Only notification rules may name a port in "clients".
    addRule(R"({"id":"lost","where":"notification","what":"drop","next":1,"clients":["127.0.0.1:)" + port + R"("]})");
    const DeliveryReport report = server.device.setState(OperatingState::Break);
    // The dropped delivery is not listed among the failed ones.
    EXPECT_EQ(std::count(report.failed.begin(), report.failed.end(), "127.0.0.1:" + port), 0)
        << "a dropped notification is no failure";
    EXPECT_TRUE(listener.silent());

    const std::string only = R"(,"clients":["127.0.0.1:)" + port + R"("]})";
    addRule(R"({"id":"again","where":"notification","what":"twice","next":1)" + only);
    server.device.setState(OperatingState::Off);
    // "twice" sends the same message two times.
    listener.expectMessages(2, R"({"type":"STATE","state":"off"})");

    addRule(R"({"id":"bad","where":"notification","what":"malformed","next":1)" + only);
    server.device.setState(OperatingState::Normal);
    const auto malformed = listener.nextMessage();
    ASSERT_TRUE(malformed);
    // The malformed text does not parse as JSON and is the start of the real message.
    EXPECT_FALSE(parseJson(*malformed).has_value()) << *malformed;
    EXPECT_EQ(R"({"type":"STATE","state":"normal"})"s.rfind(*malformed, 0), 0u) << "the message cut short";

    addRule(R"({"id":"late","where":"notification","what":"delay","delayMs":300,"next":1)" + only);
    const auto start = Clock::now();
    server.device.setState(OperatingState::Break);
    // The delay holds up the call that sends the notification.
    EXPECT_GE(Clock::now() - start, 300ms) << "the caller waits for the delayed delivery";
    EXPECT_EQ(listener.nextMessage(), R"({"type":"STATE","state":"break","until":"0"})");

    EXPECT_EQ(faultLines(),
        (std::vector<std::string>{ "Fault injected: lost: the STATE notification to 127.0.0.1:" + port + " dropped",
            "Fault injected: again: the STATE notification to 127.0.0.1:" + port + " sent twice",
            "Fault injected: bad: the STATE notification to 127.0.0.1:" + port + " replaced by text that is not JSON",
            "Fault injected: late: the STATE notification to 127.0.0.1:" + port + " delayed by 300 ms" }));
}

TEST(FaultRulesFile, ReadsAnArrayAndNamesTheFaultyRule)
{
    EXPECT_EQ(
        readFaultRules(R"([{"where":"tcp","what":"close"},{"where":"discovery","what":"drop"}])", "f.json").size(), 2u);
    // A parse error, a single object where a list is needed, and an unknown "what" in the second
    // rule.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "[", "f.json: parse error at line 1, column 2" },
        { R"({"where":"tcp","what":"close"})", "f.json: not a list of rules" },
        { R"([{"where":"tcp","what":"close"},{"where":"tcp","what":"explode"}])",
            "f.json: rule 2: \"what\" of a tcp rule" },
    };
    for (const auto &[contents, message] : cases) {
        try {
            readFaultRules(contents, "f.json");
            ADD_FAILURE() << contents;
        } catch (const FaultRuleError &error) {
            // Only the start of each message is compared, as the reason goes on after it.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

} // namespace

} // namespace kelvara::sim
