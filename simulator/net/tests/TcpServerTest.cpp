#include "net/tests/LoopbackClient.h"
#include "net/tests/SessionServer.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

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

} // namespace

} // namespace kelvara::sim
