#pragma once

#include <asio.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace kelvara::sim {

// Stands in for a registered client: listens on 127.0.0.1 and reads what arrives. The sender runs to
// its end before the listener looks, because the system completes connections and takes their
// bytes into its buffers without the listener's help.
class NotificationListener
{
public:
    // A small receive buffer keeps the system from taking much on the listener's behalf.
    explicit NotificationListener(std::optional<int> receiveBufferSize = std::nullopt);

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

    // The whole of the next connection's bytes, read to end-of-stream; nothing when no connection
    // comes within `wait`.
    std::optional<std::string> nextMessage(std::chrono::milliseconds wait = std::chrono::seconds(5));

    // No connection is waiting. Every sender in the device returns only once its deliveries are
    // done, and a connection that was made stands in the listener's queue from then on, so nothing
    // more can arrive later: no wait is needed.
    bool silent() { return !waitingMessage(); }

    // The bytes of a connection that is already waiting to be accepted, read to end-of-stream;
    // nothing, at once, when none is waiting.
    std::optional<std::string> waitingMessage();

    // Expects exactly `count` connections, each carrying `text`, and no more waiting after them.
    void expectMessages(int count, const std::string &text);

private:
    std::string readToEnd(asio::ip::tcp::socket &peer);

    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor{ m_io };
};

} // namespace kelvara::sim
