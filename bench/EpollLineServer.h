#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace kelvara::sim {

// The practical limit of this machine for one request per connection: a single thread that waits
// for every socket at once (epoll), accepts what is queued, reads up to the first LF, writes `reply`
// whole and closes. No thread is started or woken per connection and nothing is handed over: plain
// socket calls and nothing else (Linux only). It listens on 127.0.0.1 at a port that the system
// picks.
//
// Thread contract: make and destroy it on one thread; the destructor stops and joins its thread.
class EpollLineServer
{
public:
    explicit EpollLineServer(std::shared_ptr<const std::string> reply);
    ~EpollLineServer();

    EpollLineServer(const EpollLineServer &) = delete;
    EpollLineServer &operator=(const EpollLineServer &) = delete;

    std::uint16_t port() const { return m_port; }

private:
    void run();
    void acceptAll();
    void serve(int connection);

    const std::shared_ptr<const std::string> m_reply;
    int m_listener = -1;
    int m_epoll = -1;
    int m_stop = -1; // an eventfd that the destructor signals
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace kelvara::sim
