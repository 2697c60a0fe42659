#include "control/ControlServer.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "testsupport/WaitUntil.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// One caller of the API on a connection of its own, which sends what it is given when it is told.
class Caller
{
public:
    explicit Caller(std::uint16_t port)
        : m_socket(m_io)
    {
        m_socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    void send(const std::string &bytes)
    {
        asio::error_code ignored;
        asio::write(m_socket, asio::buffer(bytes), ignored);
    }

    // Everything the server sent until it closed the connection, when it closed it within `limit`.
    std::optional<std::string> answer(std::chrono::milliseconds limit)
    {
        std::string text;
        bool closed = false;
        asio::async_read(
            m_socket, asio::dynamic_buffer(text), [&](const asio::error_code &, std::size_t) { closed = true; });
        m_io.restart();
        m_io.run_for(limit);
        if (!closed) {
            m_socket.cancel();
            m_io.restart();
            m_io.run();
            return std::nullopt;
        }
        return text;
    }

    void close()
    {
        asio::error_code ignored;
        m_socket.close(ignored);
    }

private:
    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
};

std::string getRequest(std::uint16_t port, const std::string &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The status of GET /device on a new connection, when the answer came within `limit`.
std::optional<int> deviceStatus(std::uint16_t port, std::chrono::milliseconds limit = 3s)
{
    Caller caller(port);
    caller.send(getRequest(port, "/device"));
    const std::optional<std::string> answer = caller.answer(limit);
    if (!answer || answer->rfind("HTTP/1.1 ", 0) != 0) {
        return std::nullopt;
    }
    return std::stoi(answer->substr(9, 3));
}

// The descriptors this process has open: the server's sockets among them.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class ControlServerHoldTest : public ::testing::Test
{
protected:
    DeviceThread host{ loopbackSettings() };
    SimulatedDevice &device = host.device();
};

// Callers that ask to wait for a log entry and leave: every wait ends with its caller, the API
// keeps answering at once meanwhile, and no socket is left behind.
TEST_F(ControlServerHoldTest, AbandonedLogWaitsEndWithTheirCallers)
{
    ControlServer control(device);
    control.start(0);
    const std::uint16_t port = control.port();
    ASSERT_EQ(deviceStatus(port), 200);
    const std::size_t before = openDescriptors();
    const std::string wait
        = getRequest(port, "/log?after=" + std::to_string(device.journal().lastSeq() + 1000) + "&wait=30000");
    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < 40; ++i) {
        callers.push_back(std::make_unique<Caller>(port));
        callers.back()->send(wait);
    }
    EXPECT_EQ(deviceStatus(port), 200) << "the waits hold no worker";
    callers.clear();
    EXPECT_TRUE(kelvara::testing::waitUntil([&] { return openDescriptors() <= before; }, 10s))
        << openDescriptors() << " descriptors open, " << before << " before the waits";
    EXPECT_EQ(deviceStatus(port), 200);
}

// Callers that send their requests a byte a second take no thread: while 200 of them come and
// send, others are answered within a second.
TEST_F(ControlServerHoldTest, SlowSendersTakeNoWorker)
{
    ControlServer control(device);
    control.start(0);
    const std::uint16_t port = control.port();
    const std::string request = getRequest(port, "/device");
    std::atomic<bool> done = false;
    std::atomic<int> connected = 0;
    std::thread senders([&] {
        asio::io_context io;
        std::vector<asio::ip::tcp::socket> sockets;
        asio::error_code ignored;
        for (int i = 0; i < 200 && !done; ++i) {
            sockets.emplace_back(io).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ignored);
            asio::write(sockets.back(), asio::buffer(request.data(), 1), ignored);
            ++connected;
        }
        for (std::size_t at = 1; at + 4 < request.size() && !done; ++at) {
            std::this_thread::sleep_for(1s);
            for (auto &socket : sockets) {
                asio::write(socket, asio::buffer(request.data() + at, 1), ignored);
            }
        }
    });
    EXPECT_TRUE(kelvara::testing::waitUntil([&] { return connected >= 40; }, 30s));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(deviceStatus(port, 1s), 200) << i;
    }
    done = true;
    senders.join();
}

// A request must arrive within its time: a caller that started one gets 408, one that sent nothing
// is closed without a word.
TEST_F(ControlServerHoldTest, ARequestThatDoesNotArriveInTimeEnds)
{
    ControlServer::Limits limits;
    limits.times.request = 300ms;
    ControlServer control(device, std::nullopt, nullptr, limits);
    control.start(0);
    Caller idle(control.port());
    Caller slow(control.port());
    slow.send("GET /dev");
    const std::optional<std::string> timedOut = slow.answer(5s);
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << *timedOut;
    EXPECT_NE(timedOut->find(R"({"error":"the request did not arrive within 300 ms"})"), std::string::npos);
    EXPECT_EQ(idle.answer(5s), "");
}

// When the connections reading requests are at their limit, a new caller is served and the one that
// has been reading longest goes; when every connection is open, the longest wait is answered at once.
TEST_F(ControlServerHoldTest, ANewCallerTakesThePlaceOfTheLongestReaderOrWait)
{
    ControlServer::Limits limits;
    limits.connections = 3;
    limits.reading = 2;
    ControlServer control(device, std::nullopt, nullptr, limits);
    control.start(0);
    const std::uint16_t port = control.port();
    Caller first(port);
    first.send("G");
    // Read for a while, so that the first is the longest reader.
    ASSERT_FALSE(first.answer(100ms));
    Caller second(port);
    second.send("G");
    EXPECT_EQ(deviceStatus(port), 200);
    EXPECT_EQ(first.answer(5s), "") << "the longest reader was closed for the new caller";
    second.close();

    const std::string wait
        = getRequest(port, "/log?after=" + std::to_string(device.journal().lastSeq()) + "&wait=30000");
    std::vector<std::unique_ptr<Caller>> waits;
    for (int i = 0; i < 3; ++i) {
        waits.push_back(std::make_unique<Caller>(port));
        waits.back()->send(wait);
        // Each is waiting before the next comes, so that the first is the longest.
        ASSERT_FALSE(waits.back()->answer(200ms)) << i;
    }
    EXPECT_EQ(deviceStatus(port), 200);
    const std::optional<std::string> ended = waits.front()->answer(5s);
    ASSERT_TRUE(ended) << "the longest wait was answered for the new caller";
    EXPECT_EQ(ended->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *ended;
    EXPECT_TRUE(ended->ends_with("\r\n\r\n[]")) << *ended;
    EXPECT_FALSE(waits.back()->answer(100ms)) << "the newest still waits";
    device.LOG("an entry");
    const std::optional<std::string> woken = waits.back()->answer(5s);
    ASSERT_TRUE(woken);
    EXPECT_NE(woken->find("an entry"), std::string::npos) << *woken;
}

} // namespace

} // namespace kelvara::sim
