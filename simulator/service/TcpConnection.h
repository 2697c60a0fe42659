#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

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

    // Dotted decimal addresses of this side and of the peer; empty when the socket cannot tell.
    std::string LocalAddress() const;
    std::string PeerAddress() const;

    // One read of at most `maxBytes`, waiting without a time limit for data. Empty when the peer
    // closed the connection or it broke.
    std::string ReadSome(std::size_t maxBytes);

    // Writes all of `bytes` in pieces of at most `pieceSize`; raises std::system_error on failure.
    void Write(std::string_view bytes, std::size_t pieceSize);

    void Close();
    void Shutdown();

private:
    std::mutex m_mutex; // guards closing against Shutdown()
    asio::ip::tcp::socket m_socket;
};
