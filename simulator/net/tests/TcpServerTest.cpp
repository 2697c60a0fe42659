#include "net/TcpConnection.h"
#include "net/tests/LoopbackClient.h"
#include "net/tests/SessionServer.h"
#include "testsupport/FreePort.h"

#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace kelvara::sim {

namespace {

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
    asio::ip::tcp::socket accepted(io);
    acceptor.accept(accepted);
    TcpConnection connection(std::move(accepted));
    asio::write(client, asio::buffer(std::string(R"({"type":"PING"})")));
    client.set_option(asio::socket_base::linger(true, 0));
    client.close();
    EXPECT_EQ(connection.readSome(16384), R"({"type":"PING"})");
    EXPECT_EQ(connection.peerAddress(), "127.0.0.3");
    EXPECT_EQ(connection.localAddress(), "127.0.0.1");
}

} // namespace

} // namespace kelvara::sim
