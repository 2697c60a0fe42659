#include "device/tests/TestServer.h"
#include "net/tests/NotificationListener.h"
#include "testsupport/FreePort.h"

#include "common/JsonWriter.h"
#include "faults/FaultRulesFile.h"
#include "testsupport/ParseJson.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// The rules that the client at `address` was found to break, as "severity rule".
std::vector<std::string> findings(SimulatedDevice &device, const std::string &address)
{
    std::vector<std::string> result;
    const JsonValue report = device.conformance().report();
    const JsonValue &clients = *report.find("clients");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (clients.at(i).find("address")->text() == address) {
            const JsonValue &findings = *clients.at(i).find("findings");
            for (std::size_t j = 0; j < findings.size(); ++j) {
                result.push_back(findings.at(j).find("severity")->text() + " " + findings.at(j).find("rule")->text());
            }
        }
    }
    return result;
}

std::string registerClient(std::uint16_t tcp, std::uint16_t port, const std::string &from = "127.0.0.1")
{
    return roundTrip(tcp, R"({"type":"REGISTER","port":)" + std::to_string(port) + R"(,"queues":[0]})", from)
        .value_or("");
}

// Scripted clients that break the protocol, each from an address of its own, every rule provoked
// over loopback as the device sees it.
TEST(ConformanceClients, EachMisbehaviourIsFoundOnItsClient)
{
    TestServer server;
    const std::uint16_t tcp = server.port();

    // Refused requests.
    roundTrip(tcp, "not json\n", "127.0.0.2");
    roundTrip(tcp, R"({"type":"HELLO"})", "127.0.0.2");
    roundTrip(tcp, R"({"type":"GETSTATE"})", "127.0.0.2");
    roundTrip(tcp, R"({"type":"REGISTER","port":"x","queues":[]})", "127.0.0.2");
    EXPECT_EQ(findings(server.device, "127.0.0.2"),
        (std::vector<std::string>{
            "error invalid-request", "error malformed-member", "error not-registered", "error unknown-type" }));

    // A request sent in two writes: one mistake, one finding, whether the rest comes at once or after
    // the device has answered.
    for (const auto &[from, gap] : { std::pair{ "127.0.0.3", 10ms }, std::pair{ "127.0.0.7", 200ms } }) {
        SCOPED_TRACE(from);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.open(asio::ip::tcp::v4());
        socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(from), 0));
        socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), tcp));
        socket.set_option(asio::ip::tcp::no_delay(true));
        asio::write(socket, asio::buffer(std::string(R"({"type":"GET)")));
        std::this_thread::sleep_for(gap);
        asio::error_code ignored;
        asio::write(socket, asio::buffer(std::string("STATE\"}\n")), ignored);
        std::string reply;
        asio::read(socket, asio::dynamic_buffer(reply), ignored);
        EXPECT_EQ(findings(server.device, from), std::vector<std::string>{ "error split-request" });
    }

    // Listeners that refuse, and that are registered twice and go stale.
    const std::uint16_t closed = testing::closedTcpPort();
    ASSERT_EQ(registerClient(tcp, closed, "127.0.0.4"), R"({"type":"OK"})");
    ASSERT_EQ(registerClient(tcp, closed, "127.0.0.4"), R"({"type":"OK"})");
    server.device.setState(OperatingState::Break);
    EXPECT_EQ(findings(server.device, "127.0.0.4"),
        (std::vector<std::string>{
            "warning duplicate-registration", "error listener-refused", "warning stale-registration" }));

    // PING too often, fetching the unchanged list, and connections faster than needed.
    NotificationListener listener;
    ASSERT_EQ(registerClient(tcp, listener.port(), "127.0.0.5"), R"({"type":"OK"})");
    for (int i = 0; i < 12; ++i) {
        roundTrip(tcp, R"({"type":"PING"})", "127.0.0.5");
    }
    roundTrip(tcp, R"({"type":"GETPATIENTS"})", "127.0.0.5");
    roundTrip(tcp, R"({"type":"PING"})", "127.0.0.5");
    roundTrip(tcp, R"({"type":"GETPATIENTS"})", "127.0.0.5");
    EXPECT_EQ(findings(server.device, "127.0.0.5"),
        (std::vector<std::string>{ "hint connection-rate", "warning ping-rate", "hint unchanged-fetch" }));

    EXPECT_EQ(server.device.conformance().count(ConformanceMonitor::Severity::Error), 7u);
}

// Updates that the device takes, but not as the client meant: a state it does not know, and a name
// sent back as GETPATIENTS gave it.
TEST(ConformanceClients, UpdatesTakenOtherwiseThanMeantAreFound)
{
    TestServer server;
    const std::uint16_t tcp = server.port();
    NotificationListener listener;
    TPacient patient;
    patient.prijmeni = "Dvořáková";
    const std::int32_t id = server.device.addPatient(patient).patient.id;
    ASSERT_EQ(registerClient(tcp, listener.port()), R"({"type":"OK"})");
    const auto list = roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    ASSERT_TRUE(list);
    ASSERT_NE(list->find(R"("lastName":"Dvo??kov?")"), std::string::npos) << *list;
    const std::string update = R"({"type":"UPDATEPATIENT","patient":{"id":)" + std::to_string(id);
    EXPECT_EQ(roundTrip(tcp, update + R"(,"lastName":"Dvo??kov?"}})"), R"({"type":"OK"})");
    EXPECT_EQ(roundTrip(tcp, update + R"(,"state":"Waiting"}})"), R"({"type":"OK"})");
    EXPECT_EQ(
        roundTrip(tcp, update + R"(,"lastName":"Dvo\u0159\u00e1kov\u00e1","state":"Cleared"}})"), R"({"type":"OK"})");
    EXPECT_EQ(findings(server.device, "127.0.0.1"),
        (std::vector<std::string>{ "warning ascii-round-trip", "warning unknown-value" }));
    const std::string report = toCompactText(server.device.conformance().report());
    for (const char *rule : { "ascii-round-trip", "unknown-value" }) {
        EXPECT_NE(
            report.find(R"("rule":")" + std::string(rule) + R"(","severity":"warning","count":1,)"), std::string::npos)
            << "the text in full and a known state add nothing: " << report;
    }
}

// An object that names a member twice has no agreed meaning: the device refuses the request as it
// refuses one that is not JSON, does nothing of it (no patient renumbered), and names the mistake.
TEST(ConformanceClients, ARepeatedMemberIsRefusedAndNamed)
{
    TestServer server;
    const std::uint16_t tcp = server.port();
    server.device.addPatient(TPacient());
    server.device.addPatient(TPacient());
    const std::string refused = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";
    EXPECT_EQ(roundTrip(tcp, R"({"type":"UPDATEPATIENT","patient":{"id":2,"id":3}})", "127.0.0.2"), refused);
    EXPECT_EQ(roundTrip(tcp, R"({"type":"REGISTER","port":5000,"queues":[],"port":6000})", "127.0.0.2"), refused);
    std::vector<std::int32_t> ids;
    for (const TPacient &patient : server.device.patients()) {
        ids.push_back(patient.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{ 2, 3 }));
    EXPECT_EQ(server.device.clients().size(), 0u);
    EXPECT_EQ(findings(server.device, "127.0.0.2"), std::vector<std::string>{ "error repeated-member" });
}

// A request longer than the device reads, written in one write: the client finishes writing and
// reads the refusal (no reset), and the report names the length, not a request written in pieces.
TEST(ConformanceClients, ARequestTooLongIsRefusedReadablyAndNamed)
{
    TestServer server;
    const std::string request
        = R"({"type":"UPDATEPATIENT","patient":{"id":2,"visitReason":")" + std::string(300000, 'x') + "\"}}\r\n";
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    asio::error_code written;
    asio::write(socket, asio::buffer(request), written);
    EXPECT_FALSE(written) << written.message();
    std::string reply;
    asio::error_code end;
    asio::read(socket, asio::dynamic_buffer(reply), end);
    EXPECT_EQ(end, asio::error::eof) << end.message();
    EXPECT_EQ(reply, R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})");
    EXPECT_EQ(findings(server.device, "127.0.0.1"), std::vector<std::string>{ "error request-too-long" });
}

// A client is judged by what it could know. A restart forgets it: the first request refused as
// unregistered is how it learns so, and the fetch after it registered again is its first. A
// GETPATIENTS that an injected reset broke brought no list, so fetching again is no fetch for
// nothing.
TEST(ConformanceClients, AClientIsJudgedByWhatItCouldKnow)
{
    TestServer server;
    const std::uint16_t tcp = server.port();
    // The findings but those of the pace, which a test that packs a session into a moment draws.
    const auto judged = [&] {
        std::vector<std::string> found = findings(server.device, "127.0.0.1");
        std::erase_if(found, [](const std::string &finding) {
            return finding.ends_with("connection-rate") || finding.ends_with("ping-rate");
        });
        return found;
    };
    NotificationListener listener;
    ASSERT_EQ(registerClient(tcp, listener.port()), R"({"type":"OK"})");
    roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    roundTrip(tcp, R"({"type":"PING"})");
    server.device.restart(false);
    EXPECT_EQ(
        roundTrip(tcp, R"({"type":"PING"})"), R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    ASSERT_EQ(registerClient(tcp, listener.port()), R"({"type":"OK"})");
    roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    roundTrip(tcp, R"({"type":"PING"})");

    server.device.addPatient(TPacient());
    ASSERT_TRUE(listener.nextMessage());
    roundTrip(tcp, R"({"type":"PING"})");
    server.device.faults().add(readFaultRules(
        testing::parseJsonOrThrow(R"({"where":"tcp","what":"reset","types":["GETPATIENTS"],"next":1})")));
    EXPECT_EQ(roundTrip(tcp, R"({"type":"GETPATIENTS"})"), "");
    roundTrip(tcp, R"({"type":"PING"})");
    EXPECT_NE(roundTrip(tcp, R"({"type":"GETPATIENTS"})").value_or("").find("PATIENTLIST"), std::string::npos);
    EXPECT_TRUE(judged().empty()) << toCompactText(server.device.conformance().report());

    // What it could know it is judged by: a second refusal after the restart counts.
    server.device.restart(false);
    roundTrip(tcp, R"({"type":"PING"})");
    roundTrip(tcp, R"({"type":"GETSTATE"})");
    EXPECT_EQ(judged(), std::vector<std::string>{ "error not-registered" });
}

// The device sees a listener that does not read when a message does not fit in what the two systems
// buffer: a large notification to a listener that takes the connection and never reads is found.
TEST(ConformanceClients, AListenerThatDoesNotReadIsFound)
{
    TestServer server;
    NotificationListener listener(4096);
    ASSERT_EQ(registerClient(server.port(), listener.port()), R"({"type":"OK"})");
    TPacient large;
    large.duvod = std::string(2 * 1024 * 1024, 'x');
    const AddedPatient added = server.device.addPatient(large);
    EXPECT_FALSE(added.delivery.succeeded());
    EXPECT_EQ(findings(server.device, "127.0.0.1"), std::vector<std::string>{ "error listener-not-reading" });
}

// A client that follows the protocol leaves no finding: register, ping about once a second, fetch
// the list after it changed, take its notifications, unregister.
TEST(ConformanceClients, AWellBehavedSessionLeavesNoFinding)
{
    TestServer server;
    const std::uint16_t tcp = server.port();
    NotificationListener listener;
    ASSERT_EQ(registerClient(tcp, listener.port()), R"({"type":"OK"})");
    roundTrip(tcp, R"({"type":"PING"})");
    roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    // Told of the change by its notification, the client fetches without a PING first.
    server.device.addPatient(TPacient());
    ASSERT_TRUE(listener.nextMessage());
    roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    roundTrip(tcp, R"({"type":"PING"})");
    server.device.addPatient(TPacient());
    ASSERT_TRUE(listener.nextMessage());
    roundTrip(tcp, R"({"type":"PING"})");
    roundTrip(tcp, R"({"type":"GETPATIENTS"})");
    roundTrip(tcp, R"({"type":"UNREGISTER"})");
    EXPECT_TRUE(findings(server.device, "127.0.0.1").empty()) << toCompactText(server.device.conformance().report());
}

} // namespace

} // namespace kelvara::sim
