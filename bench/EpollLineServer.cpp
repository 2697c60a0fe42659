#include "EpollLineServer.h"

#include "testsupport/LoopbackListener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kelvara::sim {

namespace {

constexpr int kEpollBacklog = 1024;
constexpr int kEventsPerWait = 256;

void addForReading(int epoll, int descriptor)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        ::close(descriptor);
    }
}

} // namespace

EpollLineServer::EpollLineServer(std::shared_ptr<const std::string> reply)
    : m_reply(std::move(reply))
{
    const testing::LoopbackListener listener = testing::listenOnLoopback(kEpollBacklog, "epoll baseline listen");
    m_listener = listener.socket;
    m_port = listener.port;
    ::fcntl(m_listener, F_SETFL, ::fcntl(m_listener, F_GETFL) | O_NONBLOCK);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_stop < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll baseline");
    }
    addForReading(m_epoll, m_listener);
    addForReading(m_epoll, m_stop);
    m_thread = std::thread([this] { run(); });
}

EpollLineServer::~EpollLineServer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
    m_thread.join();
    ::close(m_stop);
    ::close(m_epoll);
    ::close(m_listener);
}

void EpollLineServer::run()
{
    std::array<epoll_event, kEventsPerWait> events;
    while (true) {
        const int count = ::epoll_wait(m_epoll, events.data(), kEventsPerWait, -1);
        if (count < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
            if (descriptor == m_stop) {
                return; // connections still open are the clients' to time out; none is at the end
            }
            if (descriptor == m_listener) {
                acceptAll();
            } else {
                serve(descriptor);
            }
        }
    }
}

void EpollLineServer::acceptAll()
{
    while (true) {
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            return; // EAGAIN: the queue is empty; anything else: the next readiness tries again
        }
        addForReading(m_epoll, connection);
    }
}

void EpollLineServer::serve(int connection)
{
    std::array<char, 16384> buffer;
    const ssize_t received = ::recv(connection, buffer.data(), buffer.size(), 0);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (received > 0 && std::memchr(buffer.data(), '\n', static_cast<std::size_t>(received)) == nullptr) {
        return; // the rest of the line comes with a later readiness
    }
    if (received > 0) {
        // 80 bytes fit into a fresh connection's send buffer: one call writes them all.
        [[maybe_unused]] const ssize_t sent = ::send(connection, m_reply->data(), m_reply->size(), MSG_NOSIGNAL);
    }
    ::close(connection); // closing also takes it out of the epoll set
}

} // namespace kelvara::sim
