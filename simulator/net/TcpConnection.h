#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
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
// Thread contract: the connection's own thread calls everything but Shutdown(); Shutdown() may be
// called from any thread to wake that thread from a blocking read, write or pause. Close() and
// Shutdown() take the same lock, so the handle is never closed while another thread works on it.
class TcpConnection
{
public:
    using Handle = asio::ip::tcp::socket::native_handle_type;

    // Takes `handle`, an accepted connection in blocking mode, and the dotted decimal addresses of
    // its two ends. With a `firstByteTimeout` (0: none), the first ReadSome() waits for data at most
    // that long from now.
    TcpConnection(Handle handle, std::string localAddress, std::string peerAddress,
        std::chrono::milliseconds firstByteTimeout = std::chrono::milliseconds(0));
    ~TcpConnection();

    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Dotted decimal addresses of this side and of the peer, as accepted.
    const std::string &localAddress() const { return m_localAddress; }
    const std::string &peerAddress() const { return m_peerAddress; }

    // One read of at most `maxBytes`, waiting for data without a time limit, except that the first
    // read ends at the first-byte limit. Empty when the peer closed the connection, it broke, or
    // the first byte did not come in time (then TimedOut() holds).
    std::string readSome(std::size_t maxBytes);

    // Whether the first read ended because no byte came within the first-byte time-out.
    bool timedOut() const { return m_timedOut; }
    std::chrono::milliseconds firstByteTimeout() const { return m_firstByteTimeout; }

    // Writes all of `bytes` in pieces of at most `pieceSize`; raises std::system_error on failure.
    void write(std::string_view bytes, std::size_t pieceSize);

    void close();
    // Closes with a reset instead of the orderly end of the stream.
    void reset();
    void shutdown();

    // Waits `time`, or until Shutdown(); false when shut down.
    bool pause(std::chrono::milliseconds time);

private:
    // Whether data (or the end of the stream) can be read before the first-byte limit.
    bool waitForFirstByte();
    // The caller holds m_mutex.
    void closeHandle();

    std::mutex m_mutex; // guards closing against Shutdown()
    std::condition_variable m_shutdown;
    bool m_isShutDown = false;
    Handle m_handle;
    bool m_open = true; // under m_mutex
    const std::string m_localAddress;
    const std::string m_peerAddress;
    const std::chrono::milliseconds m_firstByteTimeout;
    std::optional<std::chrono::steady_clock::time_point> m_firstByteLimit; // until the first read
    bool m_timedOut = false;
};

} // namespace kelvara::sim
