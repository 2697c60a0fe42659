#include "net/NotificationSender.h"
#include "common/JsonWriter.h"
#include "net/tests/NotificationListener.h"
#include "protocol/WireMessages.h"
#include "testsupport/FreePort.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

ClientAddress at(std::uint16_t port)
{
    return { "127.0.0.1", port };
}

// A client whose listening socket's accept queue is full: the system drops further connection
// attempts, so connecting hangs until the connect time-out.
class HangingClient
{
public:
    HangingClient()
    {
        m_acceptor.open(tcp::v4());
        m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen(0); // a queue of one connection, which the filler takes
        m_filler.connect(m_acceptor.local_endpoint());
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_io;
    tcp::acceptor m_acceptor{ m_io };
    tcp::socket m_filler{ m_io };
};

// A message of its own text, for deliveries that must tell one message from another.
JsonValue textMessage(const std::string &text)
{
    JsonValue message = JsonValue::object();
    message.add("type", JsonValue::string("TEXT")).add("text", JsonValue::string(text));
    return message;
}

// The text message as the listeners read it.
std::string wireText(const std::string &text)
{
    return toCompactText(textMessage(text));
}

// The first failure that the delivery reports, or an empty text when every client got the message.
std::string failureOf(const std::vector<ClientAddress> &clients, const JsonValue &message)
{
    return SendToRegisteredClients(clients, message).firstFailure;
}

TEST(NotificationSender, DeliversTheExactUtf8TextToEveryClientInTurn)
{
    NotificationListener first;
    NotificationListener second;
    JsonValue patient = JsonValue::object();
    patient.add("id", JsonValue::number(std::int64_t{ 2 })).add("lastName", JsonValue::string("Nováková \"Ž\""));
    const JsonValue message = patientUpdateMessage(patient);
    SendToRegisteredClients({ at(first.port()), at(second.port()) }, message);
    const std::string expected
        = "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"lastName\":\"Nov\xc3\xa1kov\xc3\xa1 "
          "\\\"\xc5\xbd\\\"\"}}";
    first.expectMessages(1, expected);
    second.expectMessages(1, expected);
}

TEST(NotificationSender, DeliversTwiceToAClientListedTwice)
{
    NotificationListener twice;
    NotificationListener once;
    SendToRegisteredClients(
        { at(twice.port()), at(once.port()), at(twice.port()) }, stateMessage(OperatingState::Break));
    twice.expectMessages(2, R"({"type":"STATE","state":"break","until":"0"})");
    once.expectMessages(1, R"({"type":"STATE","state":"break","until":"0"})");
}

TEST(NotificationSender, SendsNothingAndSucceedsWithNoClients)
{
    EXPECT_TRUE(SendToRegisteredClients({}, stateMessage(OperatingState::Normal)).succeeded());
}

TEST(NotificationSender, UsesTheLow16BitsOfTheRegisteredPort)
{
    NotificationListener listener;
    SendToRegisteredClients({ { "127.0.0.1", listener.port() + 65536 } }, stateMessage(OperatingState::Off));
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
    const std::uint16_t closed = testing::closedTcpPort();
    const std::uint16_t otherClosed = testing::closedTcpPort();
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
    const JsonValue message = stateMessage(OperatingState::Normal);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NotificationListener> listeners(c.entries.size());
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
        const DeliveryReport report = SendToRegisteredClients(clients, message);
        EXPECT_NE(report.firstFailure.find(c.expectedFailure), std::string::npos) << report.firstFailure;
        std::vector<std::string> expectedFailed;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            if (c.entries[i] != Entry::Listening) {
                const int port = c.entries[i] == Entry::PortZero ? 0 : clients[i].port;
                expectedFailed.push_back(clients[i].ip + ":" + std::to_string(port));
            }
        }
        EXPECT_EQ(report.failed, expectedFailed) << "every entry that failed, in registry order";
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
    NotificationListener stalled(4096);
    NotificationListener next;
    const JsonValue message = textMessage(std::string(16 * 1024 * 1024, 'x'));
    std::optional<std::string> received;
    std::thread reader([&] { received = next.nextMessage(30s); }); // this client reads as it arrives
    const std::string failure = failureOf({ at(stalled.port()), at(next.port()) }, message);
    reader.join();
    EXPECT_NE(failure.find("127.0.0.1:" + std::to_string(stalled.port())), std::string::npos) << failure;
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == toCompactText(message)) << "received " << received->size() << " bytes";
}

// Dead entries among live ones: the connections go out at once, so the whole event costs about one
// connect time-out, not one per dead entry; every live entry receives the message and the report,
// given after all were tried, lists the dead ones in registry order.
TEST(NotificationSender, ServesEveryEntryAtOnceSoDeadOnesCostOneTimeOut)
{
    HangingClient hanging;
    const std::uint16_t refusing = testing::closedTcpPort();
    std::vector<NotificationListener> live(5);
    std::vector<ClientAddress> clients;
    std::vector<std::string> expectedFailed;
    for (int i = 0; i < 50; ++i) {
        if (i % 13 == 0) { // live[0] to live[3]
            clients.push_back(at(live[static_cast<std::size_t>(i / 13)].port()));
        }
        const std::uint16_t dead = i == 20 ? refusing : hanging.port();
        clients.push_back(at(dead));
        expectedFailed.push_back("127.0.0.1:" + std::to_string(dead));
    }
    clients.push_back(at(live[4].port()));

    const auto started = std::chrono::steady_clock::now();
    const DeliveryReport report = SendToRegisteredClients(clients, stateMessage(OperatingState::Off));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_GE(took, 900ms) << "the hanging entries did not wait for the connect time-out";
    EXPECT_LT(took, 3s) << "the dead entries were tried one after another";
    EXPECT_EQ(report.failed, expectedFailed);
    EXPECT_EQ(report.firstFailure,
        "Cannot notify the client at 127.0.0.1:" + std::to_string(hanging.port()) + ": no connection within 1000 ms");
    for (auto &listener : live) {
        listener.expectMessages(1, R"({"type":"STATE","state":"off"})");
    }
}

// Every entry gets the messages of consecutive events in the order of the events, also an entry
// listed twice and one listed after dead entries.
TEST(NotificationSender, ConsecutiveEventsReachEveryEntryInOrder)
{
    HangingClient hanging;
    NotificationListener twice;
    NotificationListener afterDead;
    const std::vector<ClientAddress> clients
        = { at(twice.port()), at(hanging.port()), at(hanging.port()), at(afterDead.port()), at(twice.port()) };
    const std::vector<std::string> texts = { "first", "second", "third" };
    for (const std::string &text : texts) {
        EXPECT_EQ(SendToRegisteredClients(clients, textMessage(text)).failed.size(), 2u);
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        for (int copy = 0; copy < 2; ++copy) {
            EXPECT_EQ(twice.nextMessage(), wireText(text));
        }
        EXPECT_EQ(afterDead.nextMessage(), wireText(text));
    }
    EXPECT_TRUE(twice.silent());
    EXPECT_TRUE(afterDead.silent());
}

// Deliveries on several threads at once, together wanting more connections than may be in flight
// at once: each waits for its share, none waits for ever, and each reports its own entries.
TEST(NotificationSender, DeliveriesOnSeveralThreadsShareTheConnectionsInFlight)
{
    HangingClient hanging;
    constexpr int kThreads = 4;
    constexpr int kDeadEach = 40;
    std::vector<NotificationListener> live(kThreads);
    std::vector<DeliveryReport> reports(kThreads);
    std::vector<std::thread> senders;
    const auto started = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            std::vector<ClientAddress> clients(kDeadEach, at(hanging.port()));
            clients.push_back(at(live[static_cast<std::size_t>(t)].port()));
            reports[static_cast<std::size_t>(t)] = SendToRegisteredClients(clients, textMessage(std::to_string(t)));
        });
    }
    for (auto &sender : senders) {
        sender.join();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(reports[static_cast<std::size_t>(t)].failed,
            std::vector<std::string>(kDeadEach, "127.0.0.1:" + std::to_string(hanging.port())));
        live[static_cast<std::size_t>(t)].expectMessages(1, wireText(std::to_string(t)));
    }
}

} // namespace

} // namespace kelvara::sim
