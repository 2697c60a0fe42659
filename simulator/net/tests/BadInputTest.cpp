#include "net/tests/LoopbackClient.h"
#include "net/tests/SessionServer.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

// One malformed exchange of kind `kind`; errors of the client's own socket are expected (the
// server may close first) and ignored.
void sendMalformed(std::uint16_t port, int kind, std::mt19937 &random)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ignored;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ignored);
    if (ignored) {
        return;
    }
    std::string bytes;
    switch (kind) {
    case 0: // connect and close at once
        break;
    case 1: { // binary garbage, NUL bytes and LFs included
        std::uniform_int_distribution<int> byte(0, 255);
        bytes.resize(std::uniform_int_distribution<std::size_t>(1, 4000)(random));
        for (char &c : bytes) {
            c = static_cast<char>(byte(random));
        }
        break;
    }
    case 2: // deep nesting, far beyond one receipt
        bytes = std::string(20000, '[');
        break;
    case 3: { // deep nesting that fits one receipt and closes
        const int depth = 5000;
        bytes = std::string(depth, '[') + std::string(depth, ']') + "\n";
        break;
    }
    case 4:
        bytes = std::string("{\"type\":\"GETSTATE\"\0}\n", 21);
        break;
    case 5: // a request cut off, then the client vanishes without waiting
        bytes = "{\"type\":\"REGIS";
        break;
    case 6:
        bytes = "{\"type\":[[[{}]]]}\n";
        break;
    default: // reset instead of a close
        socket.set_option(asio::socket_base::linger(true, 0));
        bytes = "{\"type\":\"STOP\"";
        break;
    }
    if (!bytes.empty()) {
        asio::write(socket, asio::buffer(bytes), ignored);
    }
    socket.close(ignored);
}

// Through the socket path: connections that close at once, reset, send garbage or deep nesting, or
// stop half-way, thousands of them from several threads.
TEST(BadInput, ThousandsOfMalformedRequestsLeaveTheServerServing)
{
    SessionServer server;
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    server.registry.append(client);

    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t + 1));
            for (int i = 0; i < kEach; ++i) {
                // Deep nesting costs the parser most; a few dozen of them in all are enough.
                int kind = i % 8;
                if ((kind == 2 || kind == 3) && i >= 40) {
                    kind = 1;
                }
                sendMalformed(server.port(), kind, random);
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }

    // Every malformed connection has ended, and its thread with it.
    const std::size_t malformed = kThreads * kEach;
    ASSERT_TRUE(server.log.waitFor(kDisconnected, malformed, std::chrono::seconds(90)));
    EXPECT_EQ(server.log.count(kConnected), malformed);
    EXPECT_TRUE(testing::waitUntil([&] { return server.server.openConnections() == 0; }, std::chrono::seconds(10)));

    EXPECT_EQ(roundTrip(server.port(), "{\"type\":\"GETSTATE\"}\n"), R"({"type":"STATE","state":"normal"})");
    EXPECT_EQ(stateText(server.state.get()), "normal") << "no malformed STOP took effect";
    EXPECT_EQ(server.registry.count(), 1u);
}

} // namespace

} // namespace kelvara::sim
