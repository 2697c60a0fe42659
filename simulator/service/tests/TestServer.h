#pragma once

#include "ClientRegistry.h"
#include "DeviceState.h"
#include "MainThreadHandoff.h"
#include "RequestService.h"
#include "TcpServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Log lines recorded from any thread.
class LogRecorder
{
public:
    void Add(const std::string &line);
    std::vector<std::string> Lines() const;
    std::size_t Count(const std::string &line) const;
    // Waits until `line` has been logged `count` times; false when that does not happen in time.
    bool WaitFor(
        const std::string &line, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The lines logged so far, which are then forgotten.
    std::vector<std::string> Take();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::vector<std::string> m_lines;
};

// A started request service on `port` (0: a port that the system picks), with its own registry and
// device state. Its log lines go into `log`, straight from the connection threads or, as in the
// window, through the hand-off to the test's main thread, which must then drain it. Build and
// destroy it on the test's main thread (Stop drains the hand-off there).
class TestServer
{
public:
    // `beforeStart` installs further request handlers before the server starts.
    explicit TestServer(bool logThroughMainThread = false, std::uint16_t port = 0,
        const std::function<void(TestServer &)> &beforeStart = {});

    std::uint16_t Port() const { return server.Port(); }

    // Sends `bytes` on a new connection and returns every line logged for it, once its
    // disconnection has been logged.
    std::vector<std::string> ExchangeAndLog(
        std::string_view bytes, std::string *reply, const std::string &fromAddress = "127.0.0.1");

    ClientRegistry registry;
    DeviceState state;
    LogRecorder log;
    MainThreadHandoff handoff;
    RequestService service;
    TcpServer server;
};

inline constexpr const char *kConnected = "Client connected: 127.0.0.1";
inline constexpr const char *kDisconnected = "Client disconnected: 127.0.0.1";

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

// A port that was free a moment ago.
std::uint16_t FreePort();
