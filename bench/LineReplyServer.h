#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelvara::sim {

// The baseline that the device's TCP service is measured against: the least a thread-per-connection
// server can do for one request. It listens on 127.0.0.1 (a port that the system picks) and gives
// each accepted connection a detached thread that reads up to the first LF, writes `reply` whole and
// closes. Plain socket calls and nothing else: no parsing, no log, no lock.
//
// Thread contract: make and destroy it on one thread; the destructor stops accepting and waits,
// bounded, for the connection threads.
class LineReplyServer
{
public:
    explicit LineReplyServer(std::shared_ptr<const std::string> reply);
    ~LineReplyServer();

    LineReplyServer(const LineReplyServer &) = delete;
    LineReplyServer &operator=(const LineReplyServer &) = delete;

    std::uint16_t port() const { return m_port; }

private:
    void listen();
    void serve(int connection);

    const std::shared_ptr<const std::string> m_reply;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_acceptor;

    std::mutex m_mutex;
    std::condition_variable m_finished;
    int m_active = 0; // connection threads still running
};

} // namespace kelvara::sim
