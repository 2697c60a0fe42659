/*
 * Exercises the request service over real TCP connections through TestServer and checks each
 * reply's exact text along with the log lines of each connection. The cases cover the dispatch
 * table for unregistered and registered callers, receipts holding several requests, the receipt
 * size limit, idle connections, handler installation, and stopping and restarting while connection
 * threads wait on the main thread. Each exchange must log a connect line, then the request's own
 * lines, then a disconnect line.
 */
#include "TestServer.h"

#include "Replies.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <atomic>
#include <thread>

namespace {

// Exact refusal texts, with members in PutRefusal's order and code "3".
const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kUnsupported = R"({"type":"NOK","message":"Nepodporovane na simulatoru","code":"3"})";
const std::string kInvalid = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";

// The request is sent as it stands; reply is the exact text received, empty when the connection
// closes with no reply.
struct DispatchCase {
    std::string request;
    std::string reply;
    std::vector<std::string> lines; // between the connect and the disconnect line
};

// ExchangeAndLog sends from fromAddress. The expected log is the case's lines framed by kConnected
// and kDisconnected, so any missing or extra line fails.
void ExpectServed(TestServer &server, const DispatchCase &c, const std::string &fromAddress = "127.0.0.1")
{
    std::string reply;
    const auto lines = server.ExchangeAndLog(c.request, &reply, fromAddress);
    // Only the first 80 bytes of the request appear in a failure message, which keeps the
    // large-request cases readable.
    EXPECT_EQ(reply, c.reply) << c.request.substr(0, 80);
    std::vector<std::string> expected = { kConnected };
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(kDisconnected);
    EXPECT_EQ(lines, expected) << c.request.substr(0, 80);
}

// Puts the client straight into the registry without a REGISTER request, so a test starts already
// registered.
void RegisterDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    registry.Append(client);
}

TEST(RequestService, DispatchTableForAnUnregisteredClient)
{
    TestServer server;
    // Setting normal first lets the final check show that the refused STOP left the state alone.
    server.state.Set("normal");
    // Types that need registration log their line and are refused. Unsupported types are refused
    // without a line. Reply types, unknown or lowercase types and a numeric type get an empty
    // object. Malformed JSON, non-objects and trailing text get the invalid-request refusal. A
    // trailing CRLF is accepted.
    const std::vector<DispatchCase> cases = {
        { R"({"type":"GETSTATE"})", kNotRegistered, { "Get state request received" } },
        { R"({"type":"UNREGISTER"})", kNotRegistered, { "Unregister request received" } },
        { R"({"type":"PING"})", kNotRegistered, { "Ping request received" } },
        { R"({"type":"SETQUEUES","queues":[1]})", kNotRegistered, { "Set queues request received" } },
        { R"({"type":"GETPATIENTS"})", kNotRegistered, { "Get patients request received" } },
        { R"({"type":"STOP"})", kNotRegistered, { "Stop request received" } },
        { R"({"type":"ENDSTOP"})", kNotRegistered, { "endstop request received" } },
        { R"({"type":"LOG","text":"x"})", kNotRegistered, {} },
        { R"({"type":"GETCONFIGFILE"})", kUnsupported, {} },
        { R"({"type":"SETCONFIGFILE"})", kUnsupported, {} },
        { R"({"type":"GETPICTURE"})", kUnsupported, {} },
        { R"({"type":"OK"})", "{}", {} },
        { R"({"type":"NOK"})", "{}", {} },
        { R"({"type":"PATIENTLIST"})", "{}", {} },
        { R"({"type":"PATIENTHASH"})", "{}", {} },
        { R"({"type":"STATE"})", "{}", {} },
        { R"({"type":"NEWPATIENT"})", "{}", {} },
        { R"({"type":"PICTURE"})", "{}", {} },
        { R"({"type":"CONFIGFILE"})", "{}", {} },
        { R"({"type":"DISCOVER_REQUEST"})", "{}", {} },
        { R"({"type":"DISCOVER_RESPONSE"})", "{}", {} },
        { R"({"foo":1})", "{}", {} },
        { R"({"type":"ping"})", "{}", {} },
        { R"({"type":5})", "{}", {} },
        { "{\"type\":\"PING\"}\r\n", kNotRegistered, { "Ping request received" } },
        { R"({"type":"PING"} x)", kInvalid, {} },
        { R"([{"type":"PING"}])", kInvalid, {} },
        { R"("PING")", kInvalid, {} },
        { "{\"type\":", kInvalid, {} },
        { "\n", kInvalid, {} },
        // A failing request is closed without a reply; its log line stays.
        { R"({"type":["PING"]})", "", {} },
        { R"({"type":{}})", "", {} },
    };
    for (const auto &c : cases) {
        ExpectServed(server, c);
    }
    EXPECT_EQ(server.state.Get(), "normal") << "a refused STOP changes nothing";
}

TEST(RequestService, RegisteredClientIsServedStateRequests)
{
    TestServer server;
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    const std::string stateLine = "Get state request received";

    const std::vector<std::pair<std::string, std::string>> states = {
        { "normal", R"({"type":"STATE","state":"normal"})" },
        { "off", R"({"type":"STATE","state":"off"})" },
        { "break", R"({"type":"STATE","state":"break","until":"0"})" },
    };
    // Each state is set directly and read back through GETSTATE; only break adds until.
    for (const auto &[state, reply] : states) {
        server.state.Set(state);
        ExpectServed(server, { R"({"type":"GETSTATE"})", reply, { stateLine } });
    }

    server.state.Set("normal");
    // A registered STOP moves normal to break.
    ExpectServed(server, { R"({"type":"STOP"})", R"({"type":"OK"})", { "Stop request received" } });
    EXPECT_EQ(server.state.Get(), "break");
    ExpectServed(
        server, { R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"break","until":"0"})", { stateLine } });

    // Starting from off shows that ENDSTOP leads to normal from any state, not only from break.
    server.state.Set("off");
    ExpectServed(server, { R"({"type":"ENDSTOP"})", R"({"type":"OK"})", { "endstop request received" } });
    EXPECT_EQ(server.state.Get(), "normal");

    // LOG is answered OK even when its member is an array, and it logs no line.
    ExpectServed(server, { R"({"type":"LOG","message":[1,2]})", R"({"type":"OK"})", {} });

    // The same host from another address is another identity.
    ExpectServed(server, { R"({"type":"GETSTATE"})", kNotRegistered, { stateLine } }, "127.0.0.2");
    // A registered caller still gets the unsupported refusal, just as the unregistered table
    // shows.
    ExpectServed(server, { R"({"type":"GETCONFIGFILE"})", kUnsupported, {} });
}

TEST(RequestService, OnlyTheFirstOfTwoRequestsInOneReceiptIsAnsweredButBothTakeEffect)
{
    TestServer server;
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    server.state.Set("normal");
    // Three requests in one receipt: the first is answered, the second is served and logged but
    // its reply is never sent, and the third is never served.
    ExpectServed(server,
        { "{\"type\":\"GETSTATE\"}\n{\"type\":\"STOP\"}\n{\"type\":\"ENDSTOP\"}\n",
            R"({"type":"STATE","state":"normal"})", { "Get state request received", "Stop request received" } });
    EXPECT_EQ(server.state.Get(), "break") << "the second request takes effect, the third is never served";

    // An unregistered caller: the second request is refused, unseen, after its line.
    ExpectServed(server,
        { "{\"type\":\"GETCONFIGFILE\"}\r\n{\"type\":\"STOP\"}", kUnsupported, { "Stop request received" } },
        "127.0.0.3");

    // A failing second request costs nothing but its own reply, which was never to be sent.
    ExpectServed(server,
        { "{\"type\":\"GETSTATE\"}\n{\"type\":[]}\n", R"({"type":"STATE","state":"break","until":"0"})",
            { "Get state request received" } });
    // A failing first request: no reply, and what follows is not served.
    ExpectServed(server, { "{\"type\":[]}\n{\"type\":\"ENDSTOP\"}\n", "", {} });
    // The ENDSTOP after the failing first request was never served, so the state stays break.
    EXPECT_EQ(server.state.Get(), "break");
}

TEST(RequestService, ReadsOneReceiptOfAtMost16384Bytes)
{
    TestServer server;
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    server.state.Set("off");
    // request(n) builds a GETSTATE of exactly n bytes: x padding inside a string member, then a
    // closing line feed.
    const std::string head = R"({"type":"GETSTATE","pad":")";
    const std::string tail = "\"}\n";
    const auto request
        = [&](std::size_t total) { return head + std::string(total - head.size() - tail.size(), 'x') + tail; };

    // 16384 bytes, the read limit, arrive whole and are answered.
    ExpectServed(server, { request(16384), R"({"type":"STATE","state":"off"})", { "Get state request received" } });
    ExpectServed(server, { request(16386), kInvalid, {} }); // cut inside the string
    // Much larger input is cut the same way and refused.
    ExpectServed(server, { request(100000), kInvalid, {} });
}

TEST(RequestService, IdleConnectionHoldsItsThreadUntilThePeerCloses)
{
    TestServer server;
    asio::io_context io;
    {
        // The client connects and sends nothing; the connection stays open and counted until the
        // socket leaves scope and closes.
        asio::ip::tcp::socket idle(io);
        idle.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.Port()));
        ASSERT_TRUE(server.log.WaitFor(kConnected, 1));
        EXPECT_EQ(server.server.OpenConnections(), 1u);
    }
    // The disconnect line follows the peer's close, with no request line logged in between.
    ASSERT_TRUE(server.log.WaitFor(kDisconnected, 1));
    EXPECT_EQ(server.log.Lines(), (std::vector<std::string>{ kConnected, kDisconnected }));
}

TEST(RequestService, HooksServeTheTypesThatComeWithThePatientList)
{
    TestServer server;
    // Each of these installs throws logic_error. The installs that succeed below pair PING with
    // registered callers and UPDATEPATIENT with open ones.
    EXPECT_THROW(server.service.SetOpenHandler(mtPing, {}), std::logic_error);
    EXPECT_THROW(server.service.SetRegisteredHandler(mtUpdatePatient, {}), std::logic_error);
    EXPECT_THROW(server.service.SetRegisteredHandler(mtNewPatient, {}), std::logic_error);
    // Stop before re-installing: handlers are not changed while the server runs.
    server.server.Stop();

    std::string seenPeer;
    server.service.SetOpenHandler(
        mtUpdatePatient, [&](const JsonValue &request, const std::string &peerAddress, JsonValue &response) {
            seenPeer = peerAddress;
            // Echoes the patient member's text as type, which shows the handler received its own
            // request.
            response.add("type", JsonValue::string(request.find("patient")->text()));
        });
    server.service.SetRegisteredHandler(
        mtPing, [](const ClientRegistry::Entry &client, const JsonValue &, JsonValue &response) {
            // The registered handler receives the caller's registry entry; 6000 is the port
            // registered below.
            response.add("port", JsonValue::number(std::int64_t{ client->port }));
        });
    server.server.Start();
    RegisterDirectly(server.registry, "127.0.0.1", 6000);

    ExpectServed(server,
        { R"({"type":"UPDATEPATIENT","patient":"p"})", R"({"type":"p"})", { "Update patient request received" } },
        "127.0.0.4");
    EXPECT_EQ(seenPeer, "127.0.0.4");
    ExpectServed(server, { R"({"type":"PING"})", R"({"port":6000})", { "Ping request received" } });
    ExpectServed(server, { R"({"type":"PING"})", kNotRegistered, { "Ping request received" } }, "127.0.0.4");
}

TEST(RequestService, StopEndsConnectionsThatWaitForTheMainThreadAndStartServesAgain)
{
    const std::uint16_t port = FreePort();
    TestServer server(true, port);
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    server.state.Set("normal");

    ClientLoad load(port, R"({"type":"GETSTATE"})", 20, 8);
    // The main thread serves the log lines until the clients are well under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Connection threads wait on the main thread to write their log lines, so the test thread
    // drains the handoff until 50 answers and 40 connections are seen, or until 30 seconds pass.
    server.handoff.drainUntil([&] {
        return (load.Answered() >= 50 && server.log.Count(kConnected) >= 40)
            || std::chrono::steady_clock::now() > deadline;
    });
    EXPECT_GE(load.Answered(), 50);

    server.server.Stop(); // must return although connection threads are logging
    load.Stop();
    EXPECT_FALSE(server.server.IsActive());
    EXPECT_EQ(server.server.OpenConnections(), 0u);
    // Every connection that logged its connect line also logged its disconnect, so Stop ended each
    // one.
    EXPECT_EQ(server.log.Count(kConnected), server.log.Count(kDisconnected));

    server.server.Start(); // the same port at once, over the connections just closed
    ASSERT_EQ(server.Port(), port);
    std::optional<std::string> reply;
    std::atomic<bool> done = false;
    // The exchange runs on its own thread because the test thread must keep draining the handoff
    // before the server can answer.
    std::thread client([&] {
        reply = Exchange(port, R"({"type":"GETSTATE"})");
        done = true;
    });
    server.handoff.drainUntil([&] { return done.load(); });
    client.join();
    EXPECT_EQ(reply, R"({"type":"STATE","state":"normal"})");
}

TEST(TcpServer, SecondListenerOnATakenPortFailsAndRestartBindsAtOnce)
{
    TestServer first;
    MainThreadHandoff handoff([] {});
    // A second server on the first one's port: Start throws runtime_error and the server stays
    // inactive.
    TcpServer second(
        "", first.Port(), [](TcpConnection &) {}, handoff);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.IsActive());

    const std::uint16_t port = FreePort();
    // The handler writes x without reading, so the reply is x whatever is sent.
    TcpServer server(
        "", port, [](TcpConnection &connection) { connection.Write("x", 16384); }, handoff);
    // Three Start and Stop rounds on one fixed port show that the port can be bound again at once
    // after Stop.
    for (int round = 0; round < 3; ++round) {
        server.Start();
        EXPECT_EQ(Exchange(port, "{}"), "x");
        server.Stop();
    }
}

} // namespace
