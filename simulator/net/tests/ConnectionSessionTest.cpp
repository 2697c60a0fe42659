#include "net/tests/LoopbackClient.h"
#include "net/tests/SessionServer.h"
#include "protocol/Response.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kInvalid = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";

struct SocketCase {
    const char *name;
    std::string bytes;
    std::string reply; // empty: the connection closes without one
    std::vector<std::string> lines; // between the connect and the disconnect line
};

void expectServed(SessionServer &server, const SocketCase &c)
{
    SCOPED_TRACE(c.name);
    std::string reply;
    const auto lines = server.exchangeAndLog(c.bytes, reply);
    EXPECT_EQ(reply, c.reply);
    std::vector<std::string> expected = { kConnected };
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(kDisconnected);
    EXPECT_EQ(lines, expected);
}

// What only a socket shows: the connect and disconnect lines around each request, the reply
// written and the connection closed, a failing request closed without a reply, and the whole first
// receipt handed to the handler.
TEST(ConnectionSession, EachConnectionLogsItsConnectAndDisconnectAroundItsRequest)
{
    SessionServer server;
    const std::vector<SocketCase> unregistered = {
        { "refused", R"({"type":"GETSTATE"})", kNotRegistered, { "Get state request received" } },
        { "no type the device serves", R"({"type":"OK"})", "{}", {} },
        { "failing", R"({"type":["PING"]})", "", {} },
        { "not JSON", "x\n", kInvalid, {} },
    };
    for (const auto &c : unregistered) {
        expectServed(server, c);
    }

    TRegisteredClient client;
    client.ip = "127.0.0.1";
    server.registry.append(client);
    expectServed(server,
        { "two requests in one write", "{\"type\":\"GETSTATE\"}\n{\"type\":\"STOP\"}\n",
            R"({"type":"STATE","state":"normal"})",
            { "Get state request received", "Stop request received", "State set to break by STOP from 127.0.0.1" } });
    EXPECT_EQ(stateText(server.state.get()), "break") << "the request after the first LF took effect";
}

// The session reads one receipt of at most 16384 bytes: a longer request is cut, and what is cut
// is no JSON.
TEST(ConnectionSession, ReadsOneReceiptOfAtMost16384Bytes)
{
    SessionServer server;
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    server.registry.append(client);
    server.state.set(OperatingState::Off);
    const std::string head = R"({"type":"GETSTATE","pad":")";
    const std::string tail = "\"}\n";
    const auto request
        = [&](std::size_t total) { return head + std::string(total - head.size() - tail.size(), 'x') + tail; };

    expectServed(server,
        { "exactly one receipt", request(16384), R"({"type":"STATE","state":"off"})",
            { "Get state request received" } });
    expectServed(server, { "cut inside the string", request(16386), kInvalid, {} });
    expectServed(server, { "far beyond", request(100000), kInvalid, {} });
}

TEST(ConnectionSession, IdleConnectionHoldsItsThreadUntilThePeerCloses)
{
    SessionServer server;
    asio::io_context io;
    {
        asio::ip::tcp::socket idle(io);
        idle.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
        ASSERT_TRUE(server.log.waitFor(kConnected, 1));
        EXPECT_EQ(server.server.openConnections(), 1u);
    }
    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));
    EXPECT_EQ(server.log.lines(), (std::vector<std::string>{ kConnected, kDisconnected }));
}

// The device reads once: a request sent in two writes is answered as its first part alone. The
// second part is written once the first part's reply has come, so the session has read the first
// part alone. (The conformance report tells such a request from its text; its tests show that.)
TEST(ConnectionSession, ARequestSentInTwoWritesIsAnsweredAsItsFirstPart)
{
    SessionServer server;

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    socket.set_option(asio::ip::tcp::no_delay(true));
    asio::write(socket, asio::buffer(std::string(R"({"type":"GET)")));
    std::string reply(kInvalid.size(), '\0');
    asio::read(socket, asio::buffer(reply));
    EXPECT_EQ(reply, kInvalid);
    asio::error_code ignored;
    asio::write(socket, asio::buffer(std::string("STATE\"}\n")), ignored);
    std::string rest;
    asio::read(socket, asio::dynamic_buffer(rest), ignored);
    EXPECT_EQ(rest, "") << "nothing more is answered";

    ASSERT_TRUE(server.log.waitFor(kDisconnected, 1));
    EXPECT_EQ(server.log.lines(), (std::vector<std::string>{ kConnected, kDisconnected }))
        << "the second part is never served";
}

} // namespace

} // namespace kelvara::sim
