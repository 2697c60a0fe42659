#include "DeviceFinder.h"
#include "kelvara/ClientError.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Answers the first discovery datagram on 127.0.0.1 with `answers`, one datagram each.
class Responder
{
public:
    explicit Responder(std::vector<std::string> answers)
        : m_socket(m_io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    {
        m_thread = std::thread([this, answers = std::move(answers)] {
            std::array<char, 8192> datagram;
            asio::ip::udp::endpoint sender;
            // One receive is posted, so only the first datagram gets answered; datagram and sender
            // are captured by reference and stay alive in the thread lambda until run_for returns.
            m_socket.async_receive_from(asio::buffer(datagram), sender, [&](std::error_code error, std::size_t length) {
                if (error) {
                    return;
                }
                m_request = std::string(datagram.data(), length);
                for (const auto &answer : answers) {
                    m_socket.send_to(asio::buffer(answer), sender);
                }
            });
            // Returns once the handler has run and no work is left, or after 5 s when no datagram
            // arrives, so the thread always ends.
            m_io.run_for(5s);
        });
    }
    ~Responder()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    // The request received, once the responder has ended.
    const std::string &request()
    {
        m_thread.join();
        return m_request;
    }

private:
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
    std::string m_request;
    std::thread m_thread;
};

kelvara::ClientSettings searching(const std::vector<std::uint16_t> &ports)
{
    kelvara::ClientSettings settings;
    for (const auto port : ports) {
        settings.discoveryTargets.push_back({ "127.0.0.1", port });
    }
    // A short discovery time bounds each test, and the silent case checks that the whole time is
    // waited for.
    settings.discoveryTime = 300ms;
    return settings;
}

TEST(DeviceFinder, EachDeviceOnceWithItsAnswersSourceAddress)
{
    // The first responder sends the same response twice, with a NOK and garbage between them; the
    // second answers with an empty ip, which the expected address shows is not used.
    Responder first({ R"({"type":"DISCOVER_RESPONSE","ip":"10.1.2.3","mac":"AAAAAAAAAA"})",
        R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})", "garbage",
        R"({"type":"DISCOVER_RESPONSE","ip":"10.1.2.3","mac":"AAAAAAAAAA"})" });
    Responder second({ R"({"type":"DISCOVER_RESPONSE","ip":"","mac":"BBBBBBBBBB"})" });
    const auto found = kelvara::findDevices(searching({ first.port(), second.port() }));
    std::vector<std::string> ids;
    for (const auto &device : found) {
        ids.push_back(device.id);
        // The answer's "ip" names the device's first network address; it is reached where it answered from.
        EXPECT_EQ(device.address, "127.0.0.1");
    }
    // Sorted because answers from two responders can arrive in either order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{ "AAAAAAAAAA", "BBBBBBBBBB" }));
    EXPECT_EQ(first.request(), R"({"type":"DISCOVER_REQUEST"})");
}

TEST(DeviceFinder, NothingAnswersWithinTheDiscoveryTime)
{
    Responder silent({});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(kelvara::findDevices(searching({ silent.port() })).empty());
    const auto took = std::chrono::steady_clock::now() - start;
    // Even with nothing answering, the search lasts the full discovery time.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
}

TEST(DeviceFinder, TargetThatIsNoAddress)
{
    kelvara::ClientSettings settings = searching({});
    // A host name rather than a numeric address makes the search fail with InvalidSetting.
    settings.discoveryTargets.push_back({ "device.local", 8945 });
    try {
        kelvara::findDevices(settings);
        ADD_FAILURE() << "searched";
    } catch (const kelvara::ClientError &e) {
        EXPECT_EQ(e.kind(), kelvara::ErrorKind::InvalidSetting);
    }
}

} // namespace
