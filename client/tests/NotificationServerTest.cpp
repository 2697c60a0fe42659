/*
 * Tests a notification server that listens on a TCP port and hands the bytes of each connection to
 * a message callback, with a second callback for faults. Received collects what those callbacks
 * report from the server's thread and lets a test wait for a number of entries.
 */
#include "NotificationServer.h"
#include "LoopbackPeer.h"
#include "kelvara/ClientError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a server handed on, from its thread.
class Received
{
public:
    void add(const std::string &entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(entry);
        m_added.notify_all();
    }

    // The entries once there are `count`, or those there are after a few seconds.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Returns as soon as `count` entries are in, or after five seconds with whatever has
        // arrived; a count of 0 returns at once, so it only takes a snapshot.
        m_added.wait_for(lock, 5s, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_entries;
};

TEST(NotificationServer, EachConnectionIsOneMessage)
{
    Received messages;
    Received faults;
    kelvara::NotificationServer server(
        0, [&](const std::string &bytes) { messages.add(bytes); }, [&](const std::string &m) { faults.add(m); });
    // Port 0 lets the system pick a free port, and port() must report the one actually bound.
    ASSERT_NE(server.port(), 0);
    sendTo(server.port(), R"({"type":"STATE","state":"off"})");
    EXPECT_EQ(messages.waitFor(1), (std::vector<std::string>{ R"({"type":"STATE","state":"off"})" }));
    // A connection that closes without sending anything still counts as one message, an empty one.
    sendTo(server.port(), "");
    EXPECT_EQ(messages.waitFor(2).at(1), "");
    EXPECT_TRUE(faults.waitFor(0).empty());
}

TEST(NotificationServer, TakenPortFailsAndNamesIt)
{
    kelvara::NotificationServer first(
        0, [](const std::string &) {}, [](const std::string &) {});
    try {
        kelvara::NotificationServer second(
            first.port(), [](const std::string &) {}, [](const std::string &) {});
        ADD_FAILURE() << "two listeners on one port";
    } catch (const kelvara::ClientError &e) {
        EXPECT_EQ(e.kind(), kelvara::ErrorKind::ListenFailed);
        // The message must name the taken port in decimal.
        EXPECT_NE(std::string(e.what()).find(std::to_string(first.port())), std::string::npos) << e.what();
    }
}

TEST(NotificationServer, PortIsFreeOnceDestroyed)
{
    std::uint16_t port = 0;
    {
        kelvara::NotificationServer server(
            0, [](const std::string &) {}, [](const std::string &) {});
        port = server.port();
        sendTo(port, "{}");
    }
    Received messages;
    // Binding the same port again works only if the destroyed server released it, even after it
    // served a connection; the fault callback is left empty here.
    kelvara::NotificationServer again(port, [&](const std::string &bytes) { messages.add(bytes); }, {});
    sendTo(port, "{}");
    EXPECT_EQ(messages.waitFor(1).size(), 1u);
}

} // namespace
