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
    server.registry.Append(client);

    ClientLoad load(port, R"({"type":"GETSTATE"})", 20, 8);
    EXPECT_TRUE(server.log.WaitFor(kDisconnected, 50, std::chrono::seconds(30)));

    server.server.Stop(); // must return while clients connect, send and are logged
    load.Stop();
    EXPECT_FALSE(server.server.IsActive());
    EXPECT_EQ(server.server.OpenConnections(), 0u);
    EXPECT_EQ(server.log.Count(kConnected), server.log.Count(kDisconnected));

    server.server.Start(); // the same port at once, over the connections just closed
    ASSERT_EQ(server.Port(), port);
    EXPECT_EQ(Exchange(port, R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");
}

TEST(TcpServer, SecondListenerOnATakenPortFailsAndRestartBindsAtOnce)
{
    SessionServer first;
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
