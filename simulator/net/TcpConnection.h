#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace kelvara::sim {

// One accepted TCP connection, on the system's socket handle.
//
// The handle is used with the system's own calls (NativeSocket.h) rather than as an Asio socket: an
// Asio socket is registered with its context's reactor when it is made and taken out when it
// closes, two more system calls and two locks shared by every connection for each request, and a
// connection here is only ever read and written by its own thread, blocking, which needs no reactor.
//
// Thread contract: the connection's own thread calls everything but shutdown(); shutdown() may be
// called from any thread to wake that thread from a blocking read, write or pause. close() and
// shutdown() take the same lock, so the handle is never closed while another thread works on it.
class TcpConnection
{
public:
    using Handle = asio::ip::tcp::socket::native_handle_type;

    // Takes `handle`, an accepted connection in blocking mode, and the dotted decimal addresses of
    // its two ends. `firstByteTimeout` (0: none) is the receive time-out that the handle has
    // (NativeSocket.h): the one read of a connection waits for data at most that long.
    TcpConnection(Handle handle, std::string localAddress, std::string peerAddress,
        std::chrono::milliseconds firstByteTimeout = std::chrono::milliseconds(0));
    ~TcpConnection();

    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Dotted decimal addresses of this side and of the peer, as accepted.
    const std::string &localAddress() const { return m_localAddress; }
    const std::string &peerAddress() const { return m_peerAddress; }

    // One read of at most `maxBytes`, waiting for data at most the first-byte time-out. Empty when
    // the peer closed the connection, it broke, or no byte came in time (then timedOut() holds).
    std::string readSome(std::size_t maxBytes);

    // Whether a read ended because no byte came within the first-byte time-out.
    bool timedOut() const { return m_timedOut; }
    std::chrono::milliseconds firstByteTimeout() const { return m_firstByteTimeout; }

    // Writes all of `bytes` in pieces of at most `pieceSize`; raises std::system_error on failure.
    void write(std::string_view bytes, std::size_t pieceSize);

    // Ends the sending side, then reads and throws away what the peer still sends, until it closes,
    // sends nothing for `idle`, or `limit` has passed (or shutdown()). A connection closed with
    // unread bytes is reset, and a peer still writing would lose the reply written before; this lets
    // a peer that wrote more than was read take the reply.
    void discardInput(std::chrono::milliseconds idle, std::chrono::milliseconds limit);

    void close();
    // Closes with a reset instead of the orderly end of the stream.
    void reset();
    void shutdown();

    // Waits `time`, or until shutdown(); false when shut down.
    bool pause(std::chrono::milliseconds time);

private:
    // The caller holds m_mutex.
    void closeHandle();

    std::mutex m_mutex; // guards closing against shutdown()
    std::condition_variable m_shutdown;
    bool m_isShutDown = false;
    Handle m_handle;
    bool m_open = true; // under m_mutex
    const std::string m_localAddress;
    const std::string m_peerAddress;
    const std::chrono::milliseconds m_firstByteTimeout;
    bool m_timedOut = false;
};

} // namespace kelvara::sim
