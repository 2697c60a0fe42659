/*
 * Test helpers that run a request service on a loopback port and talk to it over TCP. LogRecorder
 * collects log lines under one mutex and wakes its waiters on each added line. TestServer sends
 * the service's log lines into that recorder, either directly or through the main-thread hand-off,
 * and starts the server only after `beforeStart` has run. ExchangeAndLog connects through
 * Exchange, waits until one more disconnection line has been logged, then takes every line
 * collected so far. ClientLoad drives idle and sending connections from its own threads, and
 * FreePort asks the system for a port.
 */
#include "TestServer.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <stdexcept>

void LogRecorder::Add(const std::string &line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
    // Every waiter is woken so that each one rechecks its own line and count.
    m_added.notify_all();
}

std::vector<std::string> LogRecorder::Lines() const
{
    std::lock_guard lock(m_mutex);
    // The copy is taken under the lock, so the caller can read it while other threads keep adding.
    return m_lines;
}

std::size_t LogRecorder::Count(const std::string &line) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
}

bool LogRecorder::WaitFor(const std::string &line, std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked under the lock before the first wait and after each wake, so lines
    // added before the call count too; false only when the limit passes with the count still
    // short.
    return m_added.wait_for(lock, limit,
        [&] { return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line)) >= count; });
}

std::vector<std::string> LogRecorder::Take()
{
    std::lock_guard lock(m_mutex);
    // Reading and clearing happen in one locked step, so no line added meanwhile is lost between
    // them.
    return std::exchange(m_lines, {});
}

TestServer::TestServer(
    bool logThroughMainThread, std::uint16_t port, const std::function<void(TestServer &)> &beforeStart)
    : handoff([] {})
    , service(registry, state,
          [this, logThroughMainThread](const std::string &line) {
              // With the flag set, the Add is handed to the hand-off, which the test's main thread
              // must drain; otherwise it runs on the connection's own thread.
              if (logThroughMainThread) {
                  handoff.runAndWait([&] { log.Add(line); });
              } else {
                  log.Add(line);
              }
          })
    , server(
          "", port, [this](TcpConnection &connection) { service.ServeConnection(connection); }, handoff)
{
    // Runs before Start, so what it installs is in place before any connection is accepted.
    if (beforeStart) {
        beforeStart(*this);
    }
    server.Start();
}

std::vector<std::string> TestServer::ExchangeAndLog(
    std::string_view bytes, std::string *reply, const std::string &fromAddress)
{
    // The baseline ties the wait to this connection: with two disconnections logged already, it
    // waits for a third.
    const std::size_t before = log.Count(kDisconnected);
    const auto answer = Exchange(Port(), bytes, fromAddress);
    if (!answer) {
        throw std::runtime_error("the server did not close the connection");
    }
    if (reply != nullptr) {
        *reply = *answer;
    }
    // The reply ends with the close, but the disconnection line may be logged after it, so taking
    // the lines now could miss some.
    if (!log.WaitFor(kDisconnected, before + 1)) {
        throw std::runtime_error("the disconnection was not logged");
    }
    // Take also clears the recorder, so the next call returns only lines logged after this one.
    return log.Take();
}

std::optional<std::string> Exchange(
    std::uint16_t port, std::string_view bytes, const std::string &fromAddress, std::chrono::milliseconds limit)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick the source port; the address is what the server sees as the
    // client.
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(fromAddress), 0));
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    if (!bytes.empty()) {
        // The server reads one receipt only and may close before the rest has been written.
        asio::error_code ignored;
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ignored);
    }
    std::string reply;
    bool closed = false;
    // The handler marks the connection closed on end-of-stream and on any other error alike, so
    // both return what was read.
    asio::async_read(
        socket, asio::dynamic_buffer(reply), [&](const asio::error_code &, std::size_t) { closed = true; });
    // Returns once the limit passes even with the read still pending; `closed` then stays false.
    io.run_for(limit);
    if (!closed) {
        return std::nullopt;
    }
    return reply;
}

ClientLoad::ClientLoad(std::uint16_t port, std::string request, int idle, int senders)
{
    for (int i = 0; i < idle; ++i) {
        // These sockets share `m_io`, which is never run; each connect is synchronous and nothing
        // is sent on them.
        m_idle.emplace_back(m_io).connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    for (int t = 0; t < senders; ++t) {
        m_senders.emplace_back([this, port, request] {
            // The stop flag is checked only between exchanges, so Stop may wait up to one
            // exchange's 5-second limit for each sender.
            for (int i = 0; i < 2000 && !m_stopping; ++i) {
                try {
                    const auto reply = Exchange(port, request, "127.0.0.1", std::chrono::seconds(5));
                    // Only a non-empty reply read before the close counts; a timeout or an empty
                    // reply does not.
                    m_answered += reply && !reply->empty() ? 1 : 0;
                } catch (const std::exception &) {
                    // refused once the server has stopped
                }
            }
        });
    }
}

ClientLoad::~ClientLoad()
{
    Stop();
}

void ClientLoad::Stop()
{
    // Set before joining, so every sender loop ends at its next check.
    m_stopping = true;
    for (auto &sender : m_senders) {
        // A second Stop, such as the destructor's after an explicit call, finds the threads joined
        // and does nothing.
        if (sender.joinable()) {
            sender.join();
        }
    }
}

std::uint16_t FreePort()
{
    asio::io_context io;
    // The acceptor closes on return, which frees the port again for anyone to take.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    return acceptor.local_endpoint().port();
}
