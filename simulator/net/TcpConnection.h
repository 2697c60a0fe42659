#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvara::sim {

// One accepted TCP connection.
//
// Thread contract: the connection's own thread calls everything but Shutdown(); Shutdown() may be
// called from any thread to wake that thread from a blocking read or write. Close() and Shutdown()
// take the same lock, so the socket is never closed while another thread works on its handle.
class TcpConnection
{
public:
    explicit TcpConnection(asio::ip::tcp::socket socket);

    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Dotted decimal addresses of this side and of the peer, as they were when the connection was
    // accepted (a peer that has reset the connection since is still known); empty when the socket
    // could not tell.
    const std::string &localAddress() const { return m_localAddress; }
    const std::string &peerAddress() const { return m_peerAddress; }

    // One read of at most `maxBytes`, waiting without a time limit for data. Empty when the peer
    // closed the connection or it broke.
    std::string readSome(std::size_t maxBytes);

    // Writes all of `bytes` in pieces of at most `pieceSize`; raises std::system_error on failure.
    void write(std::string_view bytes, std::size_t pieceSize);

    // Ends the sending side, then reads and throws away what the peer still sends, until it closes,
    // sends nothing for `idle`, or `limit` has passed (or Shutdown()). A connection closed with
    // unread bytes is reset, and a peer still writing would lose the reply written before; this lets
    // a peer that wrote more than was read take the reply.
    void discardInput(std::chrono::milliseconds idle, std::chrono::milliseconds limit);

    void close();
    // Closes with a reset instead of the orderly end of the stream.
    void reset();
    void shutdown();

    // Waits `time`, or until Shutdown(); false when shut down.
    bool pause(std::chrono::milliseconds time);

private:
    std::mutex m_mutex; // guards closing against Shutdown()
    std::condition_variable m_shutdown;
    bool m_isShutDown = false;
    asio::ip::tcp::socket m_socket;
    std::string m_localAddress;
    std::string m_peerAddress;
};

} // namespace kelvara::sim
