/*
 * Serves a loopback reply with one thread per connection. The constructor opens the listener and
 * starts an acceptor thread. For each accepted connection, the acceptor counts it under m_mutex
 * and detaches a thread that reads until a received chunk holds a LF, sends the reply in full and
 * closes. Each connection thread then decrements the count and notifies m_finished, which the
 * destructor waits on after it has stopped the acceptor.
 */
#include "LineReplyServer.h"

#include "testsupport/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kelvara::sim {

namespace {

constexpr int kBacklog = 1024;
constexpr auto kStopLimit = std::chrono::seconds(30);

} // namespace

LineReplyServer::LineReplyServer(std::shared_ptr<const std::string> reply)
    : m_reply(std::move(reply))
{
    const testing::LoopbackListener listener = testing::listenOnLoopback(kBacklog, "baseline listen");
    m_listener = listener.socket;
    m_port = listener.port;
    m_acceptor = std::thread([this] { listen(); });
}

LineReplyServer::~LineReplyServer()
{
    // This is set before the shutdown, so that when accept4 fails the acceptor sees it and returns
    // instead of retrying.
    m_stopping = true;
    // Shutting the listening socket down makes a blocked accept() return at once.
    ::shutdown(m_listener, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listener);
    std::unique_lock lock(m_mutex);
    // The wait returns once m_active reaches 0, or after kStopLimit (30 s).
    m_finished.wait_for(lock, kStopLimit, [this] { return m_active == 0; });
}

void LineReplyServer::listen()
{
    while (!m_stopping) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (m_stopping) {
                return;
            }
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            ++m_active;
        }
        std::thread([this, connection] { serve(connection); }).detach();
    }
}

void LineReplyServer::serve(int connection)
{
    std::array<char, 16384> buffer;
    bool lineEnded = false;
    while (!lineEnded) {
        const ssize_t received = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (received <= 0) {
            break;
        }
        // Only the chunk just received is searched, and earlier bytes are dropped; the reply never
        // depends on them.
        lineEnded = std::memchr(buffer.data(), '\n', static_cast<std::size_t>(received)) != nullptr;
    }
    if (lineEnded) {
        const char *bytes = m_reply->data();
        std::size_t left = m_reply->size();
        while (left > 0) {
            const ssize_t sent = ::send(connection, bytes, left, MSG_NOSIGNAL);
            // A peer that closed or failed ends the send loop, and the connection is closed
            // regardless.
            if (sent <= 0) {
                break;
            }
            bytes += sent;
            left -= static_cast<std::size_t>(sent);
        }
    }
    ::close(connection);
    std::lock_guard lock(m_mutex);
    --m_active;
    m_finished.notify_all();
}

} // namespace kelvara::sim
