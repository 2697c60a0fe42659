/*
 * Test clients for a server on 127.0.0.1. roundTrip sends a request and collects the reply until
 * the server closes, silentConnection opens a connection that sends nothing, and closedWithin
 * waits for the server to close one. ClientLoad holds idle connections alongside sender threads
 * that call roundTrip repeatedly and count non-empty replies, until stop() sets the flag and joins
 * them. Each roundTrip builds its own io_context, so the sender threads share no asio state.
 */
#include "net/tests/LoopbackClient.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <exception>

#include <poll.h>

namespace kelvara::sim {

std::optional<std::string> roundTrip(
    std::uint16_t port, std::string_view bytes, const std::string &fromAddress, std::chrono::milliseconds limit)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    // Binding first fixes the source address the server sees; port 0 lets the system pick the
    // port.
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(fromAddress), 0));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    if (!bytes.empty()) {
        // The server reads one receipt only and may close before the rest has been written.
        asio::error_code ignored;
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ignored);
    }
    std::string reply;
    bool closed = false;
    // The handler runs on any ending, end-of-stream or reset alike, so closed says only that the
    // read ended within the limit.
    asio::async_read(
        socket, asio::dynamic_buffer(reply), [&](const asio::error_code &, std::size_t) { closed = true; });
    io.run_for(limit);
    if (!closed) {
        return std::nullopt;
    }
    return reply;
}

asio::ip::tcp::socket silentConnection(asio::io_context &io, std::uint16_t port, const std::string &fromAddress)
{
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(fromAddress), 0));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    return socket;
}

bool closedWithin(asio::ip::tcp::socket &socket, std::chrono::milliseconds limit)
{
    pollfd ready{};
    ready.fd = socket.native_handle();
    ready.events = POLLIN;
    // Zero means the limit passed and a negative value means poll failed; neither counts as
    // closed.
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    asio::error_code error;
    socket.read_some(asio::buffer(&byte, 1), error);
    // A readable socket holds data or an ending; a received byte reads without error and gives
    // false, while end-of-stream or reset gives true.
    return static_cast<bool>(error);
}

ClientLoad::ClientLoad(std::uint16_t port, std::string request, int idle, int senders)
{
    for (int i = 0; i < idle; ++i) {
        // m_io is never run; these connects are blocking and the sockets only hold connections
        // open.
        m_idle.emplace_back(m_io).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    for (int t = 0; t < senders; ++t) {
        m_senders.emplace_back([this, port, request] {
            for (int i = 0; i < 2000 && !m_stopping; ++i) {
                try {
                    const auto reply = roundTrip(port, request, "127.0.0.1", std::chrono::seconds(5));
                    // An empty reply counts as unanswered.
                    m_answered += reply && !reply->empty() ? 1 : 0;
                } catch (const std::exception &) {
                    // refused once the server has stopped
                }
            }
        });
    }
}

ClientLoad::~ClientLoad()
{
    // Joining here matters because destroying a joinable std::thread calls std::terminate.
    stop();
}

void ClientLoad::stop()
{
    m_stopping = true;
    for (auto &sender : m_senders) {
        // Skipping already joined threads lets stop() run twice, once by the caller and again from
        // the destructor.
        if (sender.joinable()) {
            sender.join();
        }
    }
}

} // namespace kelvara::sim
