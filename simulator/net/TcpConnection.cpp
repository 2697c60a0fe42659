#include "net/TcpConnection.h"

#include "net/NativeSocket.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvara::sim {

TcpConnection::TcpConnection(
    Handle handle, std::string localAddress, std::string peerAddress, std::chrono::milliseconds firstByteTimeout)
    : m_handle(handle)
    , m_localAddress(std::move(localAddress))
    , m_peerAddress(std::move(peerAddress))
    , m_firstByteTimeout(firstByteTimeout)
{
}

TcpConnection::~TcpConnection()
{
    close();
}

std::string TcpConnection::readSome(std::size_t maxBytes)
{
    // Kept per thread, so that a connection thread serving one short request after another neither
    // allocates nor clears a buffer of `maxBytes` for each.
    thread_local std::vector<char> buffer;
    if (buffer.size() < maxBytes) {
        buffer.resize(maxBytes);
    }
    while (true) {
        const long long count = native::receive(m_handle, buffer.data(), maxBytes);
        if (count > 0) {
            return std::string(buffer.data(), static_cast<std::size_t>(count));
        }
        const int error = count < 0 ? native::lastError() : 0;
        if (count < 0 && native::interrupted(error)) {
            continue;
        }
        m_timedOut = count < 0 && m_firstByteTimeout.count() > 0 && native::wouldBlock(error);
        return {};
    }
}

void TcpConnection::write(std::string_view bytes, std::size_t pieceSize)
{
    while (!bytes.empty()) {
        const long long sent = native::send(m_handle, bytes.data(), std::min(bytes.size(), pieceSize));
        if (sent < 0) {
            const int error = native::lastError();
            if (native::interrupted(error)) {
                continue;
            }
            throw std::system_error(error, std::system_category(), "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void TcpConnection::discardInput(std::chrono::milliseconds idle, std::chrono::milliseconds limit)
{
    // Reads in short turns (the receive time-out), so that the idle time, the limit and shutdown()
    // are looked at between them without a second thread or a non-blocking socket.
    constexpr auto kTurn = std::chrono::milliseconds(5);
    native::shutdownSend(m_handle);
    native::setReceiveTimeout(m_handle, kTurn);
    const auto start = std::chrono::steady_clock::now();
    auto lastData = start;
    std::array<char, 16384> buffer{};
    while (true) {
        const long long count = native::receive(m_handle, buffer.data(), buffer.size());
        const auto now = std::chrono::steady_clock::now();
        if (count == 0 || now - start >= limit) {
            return; // the peer closed, or it had its time
        }
        if (count < 0) {
            const int error = native::lastError();
            if (native::interrupted(error)) {
                continue;
            }
            if (!native::wouldBlock(error)) {
                return; // the connection broke
            }
            std::lock_guard lock(m_mutex);
            if (m_isShutDown || now - lastData >= idle) {
                return;
            }
            continue;
        }
        lastData = now;
    }
}

void TcpConnection::closeHandle()
{
    if (m_open) {
        m_open = false;
        native::close(m_handle);
    }
}

void TcpConnection::close()
{
    std::lock_guard lock(m_mutex);
    closeHandle();
}

void TcpConnection::reset()
{
    std::lock_guard lock(m_mutex);
    if (m_open) {
        native::lingerNone(m_handle);
    }
    closeHandle();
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
    if (m_open) {
        // Makes a blocking read, write or wait for the first byte on the connection's thread return
        // at once.
        native::shutdownBoth(m_handle);
    }
}

} // namespace kelvara::sim
