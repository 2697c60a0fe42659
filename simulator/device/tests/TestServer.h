#pragma once

#include "device/LogJournal.h"
#include "device/SimulatedDevice.h"
#include "net/TcpServer.h"
#include "requests/ClientRegistry.h"
#include "requests/DeviceState.h"
#include "requests/RequestService.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvara::sim {

// The lines of a device's log, read from its journal. Take() marks the lines read so far; Lines(),
// Count() and WaitFor() look only at the lines after the mark.
class LogRecorder
{
public:
    explicit LogRecorder(LogJournal &journal);

    std::vector<std::string> Lines() const;
    std::size_t Count(const std::string &line) const;
    // Waits until `line` has been logged `count` times; false when that does not happen in time.
    bool WaitFor(
        const std::string &line, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The lines after the mark, which then moves past them.
    std::vector<std::string> Take();

private:
    LogJournal &m_journal;
    std::uint64_t m_taken = 0;
};

// A started device on 127.0.0.1, its TCP port `port` (0: one that the system picks) and a UDP port
// that the system picks. Build and destroy it on the test's main thread; no event loop is needed
// unless a test sends discovery datagrams.
class TestServer
{
public:
    explicit TestServer(std::uint16_t port = 0);

    std::uint16_t Port() const { return device.TcpPort(); }

    // Sends `bytes` on a new connection and returns every line logged for it, once its
    // disconnection has been logged.
    std::vector<std::string> ExchangeAndLog(
        std::string_view bytes, std::string *reply, const std::string &fromAddress = "127.0.0.1");

    SimulatedDevice device;
    ClientRegistry &registry;
    DeviceState &state;
    RequestService &service;
    TcpServer &server;
    LogRecorder log;
};

// One request served as the server serves it but without a socket: its reply (nothing when the
// request failed and the connection would close without one) and the lines it logged.
struct Served {
    std::optional<std::string> reply;
    std::vector<std::string> lines;
};
Served ServeDirectly(SimulatedDevice &device, std::string_view request, const std::string &peerAddress = "127.0.0.1");

inline constexpr const char *kConnected = "Client connected: 127.0.0.1";
inline constexpr const char *kDisconnected = "Client disconnected: 127.0.0.1";

// A registry entry made without a request.
void RegisterDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port);

// Connects from `fromAddress` (a loopback address; the port is the system's pick) to 127.0.0.1,
// writes `bytes` and reads until the server closes the connection. Empty when the server did not
// close it within the time limit.
std::optional<std::string> Exchange(std::uint16_t port, std::string_view bytes,
    const std::string &fromAddress = "127.0.0.1", std::chrono::milliseconds limit = std::chrono::seconds(10));

// Keeps a server busy: `idle` connections that send nothing, and `senders` threads that each send
// `request` on new connections, up to 2000 times, until Stop(). Requests refused once the server
// has stopped are counted as unanswered.
class ClientLoad
{
public:
    ClientLoad(std::uint16_t port, std::string request, int idle, int senders);
    ~ClientLoad();

    ClientLoad(const ClientLoad &) = delete;
    ClientLoad &operator=(const ClientLoad &) = delete;

    int Answered() const { return m_answered; }
    // Ends the senders and joins them; the idle connections stay open until destruction.
    void Stop();

private:
    asio::io_context m_io;
    std::vector<asio::ip::tcp::socket> m_idle;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_answered = 0;
    std::vector<std::thread> m_senders;
};

// Settings for a device in a test: 127.0.0.1, the given TCP port, a UDP port that the system picks.
DeviceSettings LoopbackSettings(std::uint16_t tcpPort = 0, std::uint16_t udpPort = 0);

} // namespace kelvara::sim
