#pragma once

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

// The lines that a connection from 127.0.0.1 logs around its request.
inline constexpr const char *kConnected = "Client connected: 127.0.0.1";
inline constexpr const char *kDisconnected = "Client disconnected: 127.0.0.1";

// Connects from `fromAddress` (a loopback address; the port is the system's pick) to 127.0.0.1,
// writes `bytes` and reads until the server closes the connection. Empty when the server did not
// close it within the time limit.
std::optional<std::string> roundTrip(std::uint16_t port, std::string_view bytes,
    const std::string &fromAddress = "127.0.0.1", std::chrono::milliseconds limit = std::chrono::seconds(10));

// A connection from `fromAddress` (a loopback address) to 127.0.0.1:`port` that sends nothing.
asio::ip::tcp::socket silentConnection(asio::io_context &io, std::uint16_t port, const std::string &fromAddress);

// Whether the server has closed `socket` (the end of the stream, or a reset), waiting at most
// `limit` for it.
bool closedWithin(asio::ip::tcp::socket &socket, std::chrono::milliseconds limit);

// Keeps a server busy: `idle` connections that send nothing, and `senders` threads that each send
// `request` on new connections, up to 2000 times, until stop(). Requests refused once the server
// has stopped are counted as unanswered.
class ClientLoad
{
public:
    ClientLoad(std::uint16_t port, std::string request, int idle, int senders);
    ~ClientLoad();

    ClientLoad(const ClientLoad &) = delete;
    ClientLoad &operator=(const ClientLoad &) = delete;

    int answered() const { return m_answered; }
    // Ends the senders and joins them; the idle connections stay open until destruction.
    void stop();

private:
    asio::io_context m_io;
    std::vector<asio::ip::tcp::socket> m_idle;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_answered = 0;
    std::vector<std::thread> m_senders;
};

} // namespace kelvara::sim
