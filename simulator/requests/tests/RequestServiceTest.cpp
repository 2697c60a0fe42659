#include "device/tests/TestServer.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <atomic>
#include <thread>

namespace kelvara::sim {

namespace {

const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kUnsupported = R"({"type":"NOK","message":"Nepodporovane na simulatoru","code":"3"})";
const std::string kInvalid = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";

struct DispatchCase {
    std::string request;
    std::string reply; // empty: the request fails and the connection closes without one
    std::vector<std::string> lines; // between the connect and the disconnect line
};

// Over a socket: the reply, and the request's lines between the connect and the disconnect line.
void ExpectServed(TestServer &server, const DispatchCase &c, const std::string &fromAddress = "127.0.0.1")
{
    std::string reply;
    const auto lines = server.ExchangeAndLog(c.request, &reply, fromAddress);
    EXPECT_EQ(reply, c.reply) << c.request.substr(0, 80);
    std::vector<std::string> expected = { kConnected };
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(kDisconnected);
    EXPECT_EQ(lines, expected) << c.request.substr(0, 80);
}

// Without a socket: the same request through the dispatch.
void ExpectDispatched(SimulatedDevice &device, const DispatchCase &c, const std::string &fromAddress = "127.0.0.1")
{
    const Served served = ServeDirectly(device, c.request, fromAddress);
    EXPECT_EQ(served.reply.value_or(""), c.reply) << c.request.substr(0, 80);
    EXPECT_EQ(served.reply.has_value(), !c.reply.empty()) << c.request.substr(0, 80);
    EXPECT_EQ(served.lines, c.lines) << c.request.substr(0, 80);
}

TEST(RequestService, DispatchTableForAnUnregisteredClient)
{
    SimulatedDevice device(LoopbackSettings());
    device.StateRef().Set("normal");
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
        ExpectDispatched(device, c);
    }
    EXPECT_EQ(device.State(), "normal") << "a refused STOP changes nothing";
}

// What only a socket shows: the connect and disconnect lines around a request, a reply, and a
// failing request closed without one.
TEST(RequestService, EachConnectionLogsItsConnectAndDisconnectAroundItsRequest)
{
    TestServer server;
    ExpectServed(server, { R"({"type":"GETSTATE"})", kNotRegistered, { "Get state request received" } });
    ExpectServed(server, { R"({"type":"OK"})", "{}", {} });
    ExpectServed(server, { R"({"type":["PING"]})", "", {} });
}

TEST(RequestService, RegisteredClientIsServedStateRequests)
{
    SimulatedDevice server(LoopbackSettings());
    RegisterDirectly(server.RegisteredClients(), "127.0.0.1", 5000);
    const std::string stateLine = "Get state request received";

    const std::vector<std::pair<std::string, std::string>> states = {
        { "normal", R"({"type":"STATE","state":"normal"})" },
        { "off", R"({"type":"STATE","state":"off"})" },
        { "break", R"({"type":"STATE","state":"break","until":"0"})" },
    };
    for (const auto &[state, reply] : states) {
        server.StateRef().Set(state);
        ExpectDispatched(server, { R"({"type":"GETSTATE"})", reply, { stateLine } });
    }

    server.StateRef().Set("normal");
    ExpectDispatched(server, { R"({"type":"STOP"})", R"({"type":"OK"})", { "Stop request received" } });
    EXPECT_EQ(server.State(), "break");
    ExpectDispatched(
        server, { R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"break","until":"0"})", { stateLine } });

    server.StateRef().Set("off");
    ExpectDispatched(server, { R"({"type":"ENDSTOP"})", R"({"type":"OK"})", { "endstop request received" } });
    EXPECT_EQ(server.State(), "normal");

    ExpectDispatched(server, { R"({"type":"LOG","message":[1,2]})", R"({"type":"OK"})", {} });

    // The same host from another address is another identity.
    ExpectDispatched(server, { R"({"type":"GETSTATE"})", kNotRegistered, { stateLine } }, "127.0.0.2");
    ExpectDispatched(server, { R"({"type":"GETCONFIGFILE"})", kUnsupported, {} });
}

TEST(RequestService, OnlyTheFirstOfTwoRequestsInOneReceiptIsAnsweredButBothTakeEffect)
{
    TestServer server;
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    server.state.Set("normal");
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
    EXPECT_EQ(server.state.Get(), "break");
}

TEST(RequestService, ReadsOneReceiptOfAtMost16384Bytes)
{
    TestServer server;
    RegisterDirectly(server.registry, "127.0.0.1", 5000);
    server.state.Set("off");
    const std::string head = R"({"type":"GETSTATE","pad":")";
    const std::string tail = "\"}\n";
    const auto request
        = [&](std::size_t total) { return head + std::string(total - head.size() - tail.size(), 'x') + tail; };

    ExpectServed(server, { request(16384), R"({"type":"STATE","state":"off"})", { "Get state request received" } });
    ExpectServed(server, { request(16386), kInvalid, {} }); // cut inside the string
    ExpectServed(server, { request(100000), kInvalid, {} });
}

TEST(RequestService, IdleConnectionHoldsItsThreadUntilThePeerCloses)
{
    TestServer server;
    asio::io_context io;
    {
        asio::ip::tcp::socket idle(io);
        idle.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.Port()));
        ASSERT_TRUE(server.log.WaitFor(kConnected, 1));
        EXPECT_EQ(server.server.OpenConnections(), 1u);
    }
    ASSERT_TRUE(server.log.WaitFor(kDisconnected, 1));
    EXPECT_EQ(server.log.Lines(), (std::vector<std::string>{ kConnected, kDisconnected }));
}

TEST(RequestService, HooksServeTheTypesThatComeWithThePatientList)
{
    SimulatedDevice device(LoopbackSettings());
    RequestService &service = device.Requests();
    EXPECT_THROW(service.SetOpenHandler(mtPing, {}), std::logic_error);
    EXPECT_THROW(service.SetRegisteredHandler(mtUpdatePatient, {}), std::logic_error);
    EXPECT_THROW(service.SetRegisteredHandler(mtNewPatient, {}), std::logic_error);

    std::string seenPeer;
    service.SetOpenHandler(
        mtUpdatePatient, [&](const JsonValue &request, const std::string &peerAddress, Response &response) {
            seenPeer = peerAddress;
            response.object.add("type", JsonValue::string(request.find("patient")->text()));
        });
    service.SetRegisteredHandler(
        mtPing, [](const ClientRegistry::Entry &client, const JsonValue &, Response &response) {
            response.object.add("port", JsonValue::number(std::int64_t{ client->port }));
        });
    RegisterDirectly(device.RegisteredClients(), "127.0.0.1", 6000);

    ExpectDispatched(device,
        { R"({"type":"UPDATEPATIENT","patient":"p"})", R"({"type":"p"})", { "Update patient request received" } },
        "127.0.0.4");
    EXPECT_EQ(seenPeer, "127.0.0.4");
    ExpectDispatched(device, { R"({"type":"PING"})", R"({"port":6000})", { "Ping request received" } });
    ExpectDispatched(device, { R"({"type":"PING"})", kNotRegistered, { "Ping request received" } }, "127.0.0.4");
}

TEST(RequestService, StopUnderLoadEndsEveryConnectionAndStartServesAgain)
{
    const std::uint16_t port = testing::freeTcpPort();
    TestServer server(port);
    RegisterDirectly(server.registry, "127.0.0.1", 5000);

    ClientLoad load(port, R"({"type":"GETSTATE"})", 20, 8);
    EXPECT_TRUE(server.log.WaitFor(kDisconnected, 50, std::chrono::seconds(30)));

    server.device.Stop(); // must return while clients connect, send and are logged
    load.Stop();
    EXPECT_FALSE(server.server.IsActive());
    EXPECT_EQ(server.server.OpenConnections(), 0u);
    EXPECT_EQ(server.log.Count(kConnected), server.log.Count(kDisconnected));

    server.device.Start(); // the same port at once, over the connections just closed
    ASSERT_EQ(server.Port(), port);
    EXPECT_EQ(Exchange(port, R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");
}

TEST(TcpServer, SecondListenerOnATakenPortFailsAndRestartBindsAtOnce)
{
    TestServer first;
    MainThreadHandoff handoff([] {});
    TcpServer second(
        "127.0.0.1", first.Port(), [](TcpConnection &) {}, handoff);
    EXPECT_THROW(second.Start(), std::runtime_error);
    EXPECT_FALSE(second.IsActive());

    const std::uint16_t port = testing::freeTcpPort();
    TcpServer server(
        "", port, [](TcpConnection &connection) { connection.Write("x", 16384); }, handoff);
    for (int round = 0; round < 3; ++round) {
        server.Start();
        EXPECT_EQ(Exchange(port, "{}"), "x");
        server.Stop();
    }
}

} // namespace

} // namespace kelvara::sim
