#include "NotificationSender.h"
#include "JsonWriter.h"
#include "NotificationMessages.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto connectionWait = 5s;
constexpr auto silenceWait = 300ms;

// Runs what was started on `io` until it ends or `limit` passes; then `cancel` ends it.
void runWithin(asio::io_context &io, std::chrono::milliseconds limit, const std::function<void()> &cancel)
{
    io.restart();
    io.run_for(limit);
    if (!io.stopped()) {
        cancel();
        io.restart();
        io.run();
    }
}

// Stands in for a registered client: listens on 127.0.0.1 and reads what arrives. The sender runs to
// its end before the listener looks, because the system completes connections and takes their
// bytes into its buffers without the listener's help.
class Listener
{
public:
    // A small receive buffer keeps the system from taking much on the listener's behalf.
    explicit Listener(std::optional<int> receiveBufferSize = std::nullopt)
    {
        m_acceptor.open(tcp::v4());
        if (receiveBufferSize) {
            m_acceptor.set_option(asio::socket_base::receive_buffer_size(*receiveBufferSize));
        }
        m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen();
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // The whole of the next connection's bytes, read to end-of-stream; nothing when no connection
    // comes within `wait`.
    std::optional<std::string> nextMessage(std::chrono::milliseconds wait = connectionWait)
    {
        tcp::socket peer(m_io);
        std::error_code error = asio::error::would_block;
        m_acceptor.async_accept(peer, [&](std::error_code result) { error = result; });
        runWithin(m_io, wait, [&] { m_acceptor.cancel(); });
        if (error) {
            return std::nullopt;
        }
        std::string bytes;
        error = asio::error::would_block;
        asio::async_read(
            peer, asio::dynamic_buffer(bytes), [&](std::error_code result, std::size_t) { error = result; });
        runWithin(m_io, connectionWait, [&] { peer.close(); });
        EXPECT_EQ(error, asio::error::eof) << "the connection did not end with end-of-stream: " << error.message();
        return bytes;
    }

    // Expects exactly `count` connections, each carrying `text`.
    void expectMessages(int count, const std::string &text)
    {
        for (int i = 0; i < count; ++i) {
            const auto message = nextMessage();
            ASSERT_TRUE(message) << "connection " << i + 1 << " of " << count << " on port " << port();
            EXPECT_EQ(*message, text);
        }
        const auto extra = nextMessage(silenceWait);
        EXPECT_FALSE(extra) << "unexpected connection carrying " << *extra;
    }

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor{ m_io };
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closedPort()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

ClientAddress at(std::uint16_t port)
{
    return { "127.0.0.1", port };
}

// The failure thrown by the delivery, or an empty text when none was thrown.
std::string failureOf(const std::vector<ClientAddress> &clients, const JsonValue &message)
{
    try {
        SendToRegisteredClients(clients, message);
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return {};
}

TEST(NotificationSender, DeliversTheExactUtf8TextToEveryClientInTurn)
{
    Listener first;
    Listener second;
    JsonValue patient = JsonValue::object();
    patient.add("id", JsonValue::number(std::int64_t{ 2 })).add("lastName", JsonValue::string("Nováková \"Ž\""));
    const JsonValue message = PatientUpdateMessage(patient);
    SendToRegisteredClients({ at(first.port()), at(second.port()) }, message);
    const std::string expected
        = "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"lastName\":\"Nov\xc3\xa1kov\xc3\xa1 "
          "\\\"\xc5\xbd\\\"\"}}";
    first.expectMessages(1, expected);
    second.expectMessages(1, expected);
}

TEST(NotificationSender, DeliversTwiceToAClientListedTwice)
{
    Listener twice;
    Listener once;
    SendToRegisteredClients({ at(twice.port()), at(once.port()), at(twice.port()) }, StateMessage("break"));
    twice.expectMessages(2, R"({"type":"STATE","state":"break","until":"0"})");
    once.expectMessages(1, R"({"type":"STATE","state":"break","until":"0"})");
}

TEST(NotificationSender, SendsNothingAndSucceedsWithNoClients)
{
    EXPECT_NO_THROW(SendToRegisteredClients({}, StateMessage("normal")));
}

TEST(NotificationSender, UsesTheLow16BitsOfTheRegisteredPort)
{
    Listener listener;
    SendToRegisteredClients({ { "127.0.0.1", listener.port() + 65536 } }, StateMessage("off"));
    listener.expectMessages(1, R"({"type":"STATE","state":"off"})");
}

// Unreachable entries among reachable ones: every reachable client receives the message, and the
// failure of the first unreachable entry is reported after all were tried.
TEST(NotificationSender, DeliversToEveryReachableClientAndReportsTheFirstFailure)
{
    enum class Entry { Listening, Closed, OtherClosed, PortZero, NotAnAddress };
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string expectedFailure;
    };
    const std::uint16_t closed = closedPort();
    const std::uint16_t otherClosed = closedPort();
    const std::vector<Case> cases = {
        { "first not listening", { Entry::Closed, Entry::Listening, Entry::Listening },
            "127.0.0.1:" + std::to_string(closed) },
        { "last not listening", { Entry::Listening, Entry::Listening, Entry::Closed },
            "127.0.0.1:" + std::to_string(closed) },
        { "two not listening", { Entry::Listening, Entry::Closed, Entry::Listening, Entry::OtherClosed },
            "127.0.0.1:" + std::to_string(closed) },
        { "port zero", { Entry::PortZero, Entry::Listening }, "127.0.0.1:0" },
        { "address not an address", { Entry::NotAnAddress, Entry::Listening, Entry::Closed }, "nowhere:" },
    };
    const JsonValue message = StateMessage("normal");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Listener> listeners(c.entries.size());
        std::vector<ClientAddress> clients;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            switch (c.entries[i]) {
            case Entry::Listening:
                clients.push_back(at(listeners[i].port()));
                break;
            case Entry::Closed:
                clients.push_back(at(closed));
                break;
            case Entry::OtherClosed:
                clients.push_back(at(otherClosed));
                break;
            case Entry::PortZero:
                clients.push_back({ "127.0.0.1", 65536 });
                break;
            case Entry::NotAnAddress:
                clients.push_back({ "nowhere", 1 });
                break;
            }
        }
        const std::string failure = failureOf(clients, message);
        EXPECT_NE(failure.find(c.expectedFailure), std::string::npos) << failure;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            if (c.entries[i] == Entry::Listening) {
                listeners[i].expectMessages(1, toCompactText(message));
            }
        }
    }
}

TEST(NotificationSender, GivesUpOnAClientThatStopsTakingTheMessage)
{
    // The client never reads; a message far larger than the buffers of both ends cannot be written,
    // and the delivery must end with a failure instead of waiting for ever. The client after it still
    // receives the message.
    Listener stalled(4096);
    Listener next;
    const JsonValue message = StateMessage(std::string(16 * 1024 * 1024, 'x'));
    std::optional<std::string> received;
    std::thread reader([&] { received = next.nextMessage(30s); }); // this client reads as it arrives
    const std::string failure = failureOf({ at(stalled.port()), at(next.port()) }, message);
    reader.join();
    EXPECT_NE(failure.find("127.0.0.1:" + std::to_string(stalled.port())), std::string::npos) << failure;
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == toCompactText(message)) << "received " << received->size() << " bytes";
}

} // namespace
