#include "DeviceExchange.h"
#include "ClientFailure.h"
#include "LoopbackPeer.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kelvara::ErrorKind;

asio::ip::tcp::endpoint loopback(std::uint16_t port)
{
    return { asio::ip::make_address_v4("127.0.0.1"), port };
}

TEST(DeviceExchange, RequestInOneReceiptReplyReadUntilClosed)
{
    const std::string request = R"({"type":"GETPATIENTS"})";
    std::string received;
    // Comparing the first receipt with the request shows it arrives in one piece, with nothing
    // added.
    LoopbackPeer peer(1, [&](asio::ip::tcp::socket &socket, const std::string &firstReceipt) {
        received = firstReceipt;
        // The reply comes in pieces, with pauses shorter than the time-out.
        for (const char *piece : { R"({"type":"PATIENTLIST",)", R"("patients":[]})" }) {
            asio::write(socket, asio::buffer(std::string(piece)));
            // Pieces written with pauses shorter than the 1000 ms limit must be joined into one
            // reply.
            std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_EQ(kelvara::exchangeWithDevice(loopback(peer.port()), request, "GETPATIENTS", 1000ms),
        R"({"type":"PATIENTLIST","patients":[]})");
    EXPECT_EQ(received, request);
}

TEST(DeviceExchange, ClosingWithoutAnAnswerGivesNoBytes)
{
    LoopbackPeer peer(1, [](asio::ip::tcp::socket &, const std::string &) {});
    // A peer that closes without writing yields an empty string rather than an error; callers turn
    // that into their own "no answer" fault.
    EXPECT_EQ(kelvara::exchangeWithDevice(loopback(peer.port()), "{}", "REGISTER", 1000ms), "");
}

TEST(DeviceExchange, NoDeviceListening)
{
    const auto [kind, message] = failure(
        [] { kelvara::exchangeWithDevice(loopback(kelvara::testing::closedTcpPort()), "{}", "PING", 1000ms); });
    EXPECT_EQ(kind, ErrorKind::DeviceUnreachable);
    // rfind at position 0 checks that the message starts with this text.
    EXPECT_EQ(message.rfind("Could not connect to the device at 127.0.0.1:", 0), 0u) << message;
    EXPECT_NE(message.find(" for PING: "), std::string::npos) << message;
}

TEST(DeviceExchange, SilentDeviceTimesOut)
{
    std::promise<void> released;
    // The peer holds the connection open without answering for up to 5 s, well past the 300 ms
    // limit.
    LoopbackPeer peer(1, [future = released.get_future().share()](asio::ip::tcp::socket &, const std::string &) {
        future.wait_for(5s);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto [kind, message]
        = failure([&] { kelvara::exchangeWithDevice(loopback(peer.port()), "{}", "PING", 300ms); });
    const auto took = std::chrono::steady_clock::now() - start;
    // The peer is released only after the timing is taken, so its wait cannot end the exchange
    // early.
    released.set_value();
    EXPECT_EQ(kind, ErrorKind::DeviceUnreachable);
    EXPECT_NE(message.find("did not answer PING within 300 ms"), std::string::npos) << message;
    EXPECT_GE(took, 300ms);
    // The upper bound shows the limit, not the peer's 5 s wait, ended the call.
    EXPECT_LT(took, 3s);
}

TEST(DeviceExchange, StopEndsAWaitingExchange)
{
    std::promise<void> released;
    LoopbackPeer peer(1, [future = released.get_future().share()](asio::ip::tcp::socket &, const std::string &) {
        future.wait_for(5s);
    });
    // Stop is requested after 200 ms, long before the 10 s limit, so finishing under 5 s shows the
    // stop token ended the exchange.
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto [kind, message]
        = failure([&] { kelvara::exchangeWithDevice(loopback(peer.port()), "{}", "PING", 10s, stop.get_token()); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    stopper.join();
    released.set_value();
    EXPECT_EQ(kind, ErrorKind::DeviceUnreachable);
    EXPECT_NE(message.find("stopped"), std::string::npos) << message;
}

} // namespace
