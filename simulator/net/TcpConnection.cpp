#include "net/TcpConnection.h"

#include "net/NativeSocket.h"

#include <algorithm>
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
    if (firstByteTimeout.count() > 0) {
        m_firstByteLimit = std::chrono::steady_clock::now() + firstByteTimeout;
    }
}

TcpConnection::~TcpConnection()
{
    close();
}

bool TcpConnection::waitForFirstByte()
{
    using namespace std::chrono;
    while (true) {
        const auto now = steady_clock::now();
        if (now >= *m_firstByteLimit) {
            return false;
        }
        // Rounded up, so that the wait does not end just before the limit and look again.
        const auto left = ceil<milliseconds>(*m_firstByteLimit - now);
        const int ready
            = native::pollReadable(m_handle, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60'000)));
        // Data, the end of the stream, a shutdown or an error: the read tells which. A failing poll
        // other than for a signal fails the read too.
        if (ready > 0 || (ready < 0 && !native::interrupted(native::lastError()))) {
            return true;
        }
    }
}

std::string TcpConnection::readSome(std::size_t maxBytes)
{
    // Kept per thread, so that a connection thread serving one short request after another neither
    // allocates nor clears a buffer of `maxBytes` for each.
    thread_local std::vector<char> buffer;
    if (buffer.size() < maxBytes) {
        buffer.resize(maxBytes);
    }
    if (m_firstByteLimit) {
        // A client sends its request as soon as it has connected, so the request is mostly there
        // by now: taken without a wait, it costs no poll.
        const long long count = native::receiveReady(m_handle, buffer.data(), maxBytes);
        if (count >= 0 || !native::wouldBlock(native::lastError())) {
            m_firstByteLimit.reset();
            return count > 0 ? std::string(buffer.data(), static_cast<std::size_t>(count)) : std::string();
        }
        const bool ready = waitForFirstByte();
        m_firstByteLimit.reset();
        if (!ready) {
            m_timedOut = true;
            return {};
        }
    }
    while (true) {
        const long long count = native::receive(m_handle, buffer.data(), maxBytes);
        if (count > 0) {
            return std::string(buffer.data(), static_cast<std::size_t>(count));
        }
        if (count == 0 || !native::interrupted(native::lastError())) {
            return {};
        }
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
