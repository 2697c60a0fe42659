#include "net/NativeSocket.h"
#include "net/TcpConnection.h"
#include "net/tests/LoopbackClient.h"
#include "net/tests/SessionServer.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kRefused = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";

// A stop while clients connect and send returns, ends every connection (each logs its end) and
// joins every thread; a start binds the same port again at once.
TEST(TcpServer, StopUnderLoadEndsEveryConnectionAndStartServesAgain)
{
    const std::uint16_t port = testing::freeTcpPort();
    SessionServer server(port);
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    server.registry.append(client);

    ClientLoad load(port, R"({"type":"GETSTATE"})", 20, 8);
    EXPECT_TRUE(server.log.waitFor(kDisconnected, 50, std::chrono::seconds(30)));

    server.server.stop(); // must return while clients connect, send and are logged
    load.stop();
    EXPECT_FALSE(server.server.isActive());
    EXPECT_EQ(server.server.openConnections(), 0u);
    EXPECT_EQ(server.log.count(kConnected), server.log.count(kDisconnected));

    server.server.start(); // the same port at once, over the connections just closed
    ASSERT_EQ(server.port(), port);
    EXPECT_EQ(roundTrip(port, R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");
}

TEST(TcpServer, SecondListenerOnATakenPortFailsAndRestartBindsAtOnce)
{
    SessionServer first;
    MainThreadHandoff handoff([] {});
    TcpServer second(
        "127.0.0.1", first.port(), [](TcpConnection &) {}, handoff);
    EXPECT_THROW(second.start(), std::runtime_error);
    EXPECT_FALSE(second.isActive());

    const std::uint16_t port = testing::freeTcpPort();
    TcpServer server(
        "", port, [](TcpConnection &connection) { connection.write("x", 16384); }, handoff);
    for (int round = 0; round < 3; ++round) {
        server.start();
        EXPECT_EQ(roundTrip(port, "{}"), "x");
        server.stop();
    }
}

// A connection knows its peer as it was accepted: a client that writes its request and resets the
// connection before the request is read is still the client it was, not a client of no address.
TEST(TcpConnection, KnowsItsPeerAfterThePeerResetTheConnection)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::ip::tcp::socket client(io);
    client.open(asio::ip::tcp::v4());
    client.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.3"), 0));
    client.connect(acceptor.local_endpoint());
    TcpConnection::Handle accepted{};
    std::uint32_t peer = 0;
    ASSERT_TRUE(native::acceptConnection(acceptor.native_handle(), accepted, peer));
    std::uint32_t local = 0;
    ASSERT_TRUE(native::localAddress(accepted, local));
    TcpConnection connection(accepted, native::addressText(local), native::addressText(peer));
    asio::write(client, asio::buffer(std::string(R"({"type":"PING"})")));
    client.set_option(asio::socket_base::linger(true, 0));
    client.close();
    EXPECT_EQ(connection.readSome(16384), R"({"type":"PING"})");
    EXPECT_EQ(connection.peerAddress(), "127.0.0.3");
    EXPECT_EQ(connection.localAddress(), "127.0.0.1");
}

// A connection that sends nothing is closed once the first-byte time-out has passed, and says so
// between its connect and disconnect lines; a connection whose request comes in time is served.
TEST(TcpServer, ASilentConnectionEndsAfterTheFirstByteTimeout)
{
    SessionServer server(0, ConnectionLimits{ 0, 0, 200ms });
    asio::io_context io;
    auto silent = silentConnection(io, server.port(), "127.0.0.1");
    const auto start = Clock::now();
    ASSERT_TRUE(closedWithin(silent, 10s));
    EXPECT_GE(Clock::now() - start, 150ms) << "not before its time";
    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));
    EXPECT_EQ(server.log.take(),
        (std::vector<std::string>{
            kConnected, "No request within 200 ms, connection closed: 127.0.0.1", kDisconnected }));
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})"), kRefused);
    EXPECT_TRUE(testing::waitUntil([&] { return server.server.openConnections() == 0; }, 10s));
}

// One address takes at most its share of the connections: past it, its new connections are closed
// at once while other addresses are still served; past the whole, every new connection is. Each
// kind of refusal is logged once, and once connections end, new ones are served again.
TEST(TcpServer, OneAddressTakesItsShareAndTheOthersAreServed)
{
    SessionServer server(0, ConnectionLimits{ 4, 2, 0ms });
    const std::string shareTaken = "Connections from 127.0.0.2 refused: it holds 2 connections, as many as one "
                                   "address may";
    const std::string wholeTaken = "Connections refused: all 4 connections are taken";
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(silentConnection(io, server.port(), "127.0.0.2"));
    }
    std::size_t refused = 0;
    ASSERT_TRUE(testing::waitUntil(
        [&] {
            for (auto &connection : first) {
                if (connection.is_open() && closedWithin(connection, 0ms)) {
                    connection.close();
                    ++refused;
                }
            }
            return refused > 0;
        },
        10s));
    EXPECT_EQ(refused, 1u) << "one of three from one address is closed";
    EXPECT_EQ(server.server.openConnections(), 2u);
    EXPECT_TRUE(server.log.waitFor(shareTaken, 1));
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.3"), kRefused) << "another address is served";

    // The served request's connection ends after its reply has come.
    ASSERT_TRUE(testing::waitUntil([&] { return server.server.openConnections() == 2; }, 10s));
    std::vector<asio::ip::tcp::socket> second;
    for (int i = 0; i < 2; ++i) {
        second.push_back(silentConnection(io, server.port(), "127.0.0.3"));
    }
    ASSERT_TRUE(testing::waitUntil([&] { return server.server.openConnections() == 4; }, 10s));
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.4"), "") << "the whole is taken";
    EXPECT_TRUE(server.log.waitFor(wholeTaken, 1));
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.4"), "");
    EXPECT_EQ(server.log.count(shareTaken), 1u);
    EXPECT_EQ(server.log.count(wholeTaken), 1u) << "said once while the server stays full";

    first.clear();
    ASSERT_TRUE(testing::waitUntil([&] { return server.server.openConnections() == 2; }, 10s));
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.4"), kRefused);
    EXPECT_EQ(roundTrip(server.port(), R"({"type":"GETSTATE"})", "127.0.0.2"), kRefused);
}

} // namespace

} // namespace kelvara::sim
