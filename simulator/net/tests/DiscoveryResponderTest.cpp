#include "net/DiscoveryResponder.h"
#include "device/DeviceIdGenerator.h"
#include "net/MainThreadHandoff.h"
#include "testsupport/FreePort.h"
#include "testsupport/WaitUntil.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

const std::string kRequest = R"({"type":"DISCOVER_REQUEST"})";
const std::string kRefusal = R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})";
constexpr auto kAnswerWait = 5s;
constexpr auto kSilenceWait = 300ms;

// A discovery request of exactly `size` bytes.
std::string paddedRequest(std::size_t size)
{
    const std::string head = R"({"type":"DISCOVER_REQUEST","pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A client on 127.0.0.1 with a port of its own, talking to the responder's port on 127.0.0.1.
// Lives on one thread.
class Probe
{
public:
    struct Answer {
        std::string text;
        udp::endpoint from;
    };

    explicit Probe(std::uint16_t target)
        : m_target(asio::ip::address_v4::loopback(), target)
    {
    }

    std::uint16_t port() const { return m_socket.local_endpoint().port(); }

    void send(const std::string &bytes) { m_socket.send_to(asio::buffer(bytes), m_target); }

    // The next datagram that arrives within `limit`, or nothing.
    std::optional<Answer> receive(std::chrono::milliseconds limit)
    {
        std::optional<Answer> answer;
        udp::endpoint from;
        m_socket.async_receive_from(asio::buffer(m_buffer), from, [&](std::error_code error, std::size_t length) {
            if (!error) {
                answer = Answer{ std::string(m_buffer.data(), length), from };
            }
        });
        m_io.restart();
        m_io.run_for(limit);
        if (!m_io.stopped()) {
            m_socket.cancel();
            m_io.restart();
            m_io.run();
        }
        return answer;
    }

    // No answer within the silence wait.
    void expectSilence()
    {
        const auto answer = receive(kSilenceWait);
        EXPECT_FALSE(answer) << "unexpected answer " << answer->text;
    }

private:
    asio::io_context m_io;
    udp::socket m_socket{ m_io, udp::endpoint(asio::ip::address_v4::loopback(), 0) };
    udp::endpoint m_target;
    std::array<char, 65536> m_buffer{};
};

class DiscoveryResponderTest : public ::testing::Test
{
protected:
    // The test's own thread is the main thread and serves the hand-off while `body` runs as the
    // client on a helper thread.
    void asClient(const std::function<void()> &body)
    {
        std::atomic<bool> done = false;
        std::thread client([&] {
            try {
                body();
            } catch (const std::exception &error) {
                ADD_FAILURE() << "client failed: " << error.what();
            }
            done = true;
            handoff.notify();
        });
        handoff.drainUntil([&] { return done.load(); });
        client.join();
    }

    // The address function hands out a new address at every call, which shows how often it is asked.
    std::string response(int addressNumber) const
    {
        return R"({"type":"DISCOVER_RESPONSE","ip":"198.51.100.)" + std::to_string(addressNumber) + R"(","mac":")"
            + myId + R"("})";
    }

    void expectAnswered(Probe &probe, int addressNumber)
    {
        probe.send(kRequest);
        const auto answer = probe.receive(kAnswerWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, response(addressNumber));
    }

    std::atomic<int> wakes = 0;
    MainThreadHandoff handoff{ [this] { ++wakes; } };
    const std::uint16_t port = testing::freeUdpPort();
    const std::string myId = GenerateDeviceID(10);
    int addressesAsked = 0; // main thread only
    DiscoveryResponder responder{ "", port, handoff, myId,
        [this] { return "198.51.100." + std::to_string(++addressesAsked); } };
};

TEST_F(DiscoveryResponderTest, AnswersARequestWithAddressAndIdentifierFromItsPort)
{
    responder.start();
    asClient([&] {
        Probe probe(port);
        probe.send(kRequest);
        const auto answer = probe.receive(kAnswerWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, response(1));
        EXPECT_EQ(answer->from, udp::endpoint(asio::ip::address_v4::loopback(), port));
        expectAnswered(probe, 2); // the address is asked anew for every request
    });
    EXPECT_EQ(myId.size(), 10u);
}

TEST_F(DiscoveryResponderTest, RefusesOtherObjectsInArrivalOrder)
{
    responder.start();
    asClient([&] {
        Probe probe(port);
        for (const std::string datagram :
            { R"({"type":"discover_request"})", R"({"type":"DISCOVER_RESPONSE"})", "{}", R"({"type":"PING"})" }) {
            probe.send(datagram);
        }
        probe.send(kRequest);
        for (int i = 0; i < 4; ++i) {
            const auto answer = probe.receive(kAnswerWait);
            ASSERT_TRUE(answer) << i;
            EXPECT_EQ(answer->text, kRefusal) << i;
        }
        const auto last = probe.receive(kAnswerWait);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->text, response(1));
    });
}

TEST_F(DiscoveryResponderTest, StaysSilentForBadDatagramsAndGoesOnAnswering)
{
    // Each bad datagram other than the plainly malformed ones would be a discovery request if the
    // responder let it through; answers come in arrival order, so the first answer must be the one
    // to the last, valid request, and it must be the first time the address was asked.
    const std::vector<std::string> bad = {
        "",
        "\xff\xfe",
        "{\"type\":\"DISCOVER_REQUEST\",\"x\":\"\xff\"}",
        "DISCOVER_REQUEST",
        R"([{"type":"DISCOVER_REQUEST"}])",
        R"("DISCOVER_REQUEST")",
        paddedRequest(8193),
        paddedRequest(30000),
    };
    responder.start();
    asClient([&] {
        Probe probe(port);
        for (const std::string &datagram : bad) {
            probe.send(datagram);
        }
        probe.send(paddedRequest(8192));
        const auto answer = probe.receive(kAnswerWait);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text, response(1));
        probe.expectSilence();
    });
}

TEST_F(DiscoveryResponderTest, AnswersEveryRequesterAtItsOwnSourcePort)
{
    responder.start();
    asClient([&] {
        Probe first(port);
        Probe second(port);
        ASSERT_NE(first.port(), second.port());
        second.send(kRequest);
        first.send(R"({"type":"ping"})");
        const auto secondAnswer = second.receive(kAnswerWait);
        const auto firstAnswer = first.receive(kAnswerWait);
        ASSERT_TRUE(secondAnswer);
        ASSERT_TRUE(firstAnswer);
        EXPECT_EQ(secondAnswer->text, response(1));
        EXPECT_EQ(firstAnswer->text, kRefusal);
        first.expectSilence();
        second.expectSilence();
    });
}

TEST_F(DiscoveryResponderTest, AnswersOnlyWhileStartedAndRestartsAtOnce)
{
    asClient([&] {
        Probe probe(port);
        probe.send(kRequest);
        probe.expectSilence();
    });
    responder.start();
    EXPECT_TRUE(responder.isActive());
    asClient([&] {
        Probe probe(port);
        expectAnswered(probe, 1);
    });
    responder.stop();
    EXPECT_FALSE(responder.isActive());
    asClient([&] {
        Probe probe(port);
        probe.send(kRequest);
        probe.expectSilence();
    });
    responder.start();
    asClient([&] {
        Probe probe(port);
        expectAnswered(probe, 2);
    });
}

TEST_F(DiscoveryResponderTest, SecondResponderOnTheSamePortFailsToStart)
{
    responder.start();
    DiscoveryResponder second("", port, handoff, "AAAAAAAAAA", [] { return std::string(); });
    try {
        second.start();
        FAIL() << "the second responder started";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("UDP port " + std::to_string(port)), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(second.isActive());
    asClient([&] {
        Probe probe(port);
        expectAnswered(probe, 1);
    });
}

TEST_F(DiscoveryResponderTest, StopsWhileTheListenerWaitsForTheMainThread)
{
    responder.start();
    std::thread([&] { Probe(port).send(kRequest); }).join();
    // The main thread serves nothing until the listener waits for it.
    ASSERT_TRUE(testing::waitUntil([&] { return wakes > 0; }, kAnswerWait, 1ms));
    responder.stop();
    EXPECT_FALSE(responder.isActive());
    EXPECT_EQ(addressesAsked, 1); // the waiting datagram was served, not abandoned
}

} // namespace

} // namespace kelvara::sim
