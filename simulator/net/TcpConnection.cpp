#include "net/TcpConnection.h"

#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelvara::sim {

TcpConnection::TcpConnection(asio::ip::tcp::socket socket)
    : m_socket(std::move(socket))
{
    // Read once, while the connection stands: asked later, the system no longer names a peer that
    // has reset it, and its request would be taken for one from nobody.
    asio::error_code error;
    const auto local = m_socket.local_endpoint(error);
    m_localAddress = error ? std::string() : local.address().to_string();
    const auto peer = m_socket.remote_endpoint(error);
    m_peerAddress = error ? std::string() : peer.address().to_string();
}

std::string TcpConnection::readSome(std::size_t maxBytes)
{
    // Kept per thread, so that a connection thread serving one short request after another neither
    // allocates nor clears a buffer of `maxBytes` for each.
    thread_local std::vector<char> buffer;
    if (buffer.size() < maxBytes) {
        buffer.resize(maxBytes);
    }
    asio::error_code error;
    const std::size_t count = m_socket.read_some(asio::buffer(buffer.data(), maxBytes), error);
    return error ? std::string() : std::string(buffer.data(), count);
}

void TcpConnection::write(std::string_view bytes, std::size_t pieceSize)
{
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), pieceSize);
        asio::write(m_socket, asio::buffer(bytes.data(), piece));
        bytes.remove_prefix(piece);
    }
}

void TcpConnection::discardInput(std::chrono::milliseconds idle, std::chrono::milliseconds limit)
{
    constexpr auto kPoll = std::chrono::milliseconds(5);
    asio::error_code error;
    m_socket.shutdown(asio::socket_base::shutdown_send, error);
    // Without a time-out on a blocking read, the socket is read without blocking, in turns with
    // pauses that Shutdown() ends.
    m_socket.non_blocking(true, error);
    if (error) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto lastData = start;
    std::array<char, 16384> buffer{};
    for (;;) {
        m_socket.read_some(asio::buffer(buffer), error);
        const auto now = std::chrono::steady_clock::now();
        if (error == asio::error::would_block || error == asio::error::try_again) {
            if (now - lastData >= idle || now - start >= limit || !pause(kPoll)) {
                return;
            }
            continue;
        }
        if (error || now - start >= limit) {
            return; // the peer closed, or the connection broke
        }
        lastData = now;
    }
}

void TcpConnection::close()
{
    std::lock_guard lock(m_mutex);
    asio::error_code ignored;
    m_socket.close(ignored);
}

void TcpConnection::reset()
{
    std::lock_guard lock(m_mutex);
    asio::error_code ignored;
    m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
    m_socket.close(ignored);
}

bool TcpConnection::pause(std::chrono::milliseconds time)
{
    std::unique_lock lock(m_mutex);
    return !m_shutdown.wait_for(lock, time, [this] { return m_isShutDown; });
}

void TcpConnection::shutdown()
{
    std::lock_guard lock(m_mutex);
    m_isShutDown = true;
    m_shutdown.notify_all();
    if (!m_socket.is_open()) {
        return;
    }
    // Asio's own shutdown() is not safe while another thread reads the socket; the system call on
    // the handle is, and it makes that read return at once.
#ifdef _WIN32
    ::shutdown(m_socket.native_handle(), SD_BOTH);
#else
    ::shutdown(m_socket.native_handle(), SHUT_RDWR);
#endif
}

} // namespace kelvara::sim
