#pragma once

#include "control/ControlApi.h"
#include "control/ControlRoutes.h"
#include "control/HttpConnection.h"
#include "control/RequestGuard.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace kelvara::sim {

class WorkerPool;

// What bounds the control API; the defaults are the program's, tests set small ones.
struct ControlServerLimits {
    static constexpr std::size_t kMaxBodyBytes = std::size_t{ 1 } << 20;

    std::size_t connections = 128; // open at once, each a descriptor
    std::size_t reading = 64; // reading their requests at once, each with up to a body in memory
    std::size_t workers = 8; // threads that run operations
    HttpTimes times;
    HttpRequestReader::Limits request{ std::size_t{ 64 } << 10, kMaxBodyBytes };
};

// The control API over HTTP/1.1 on 127.0.0.1 (or an address given to start), with JSON bodies: the
// routes that the resources' tables declare (ControlApi, one class per resource; docs/control-api.md).
// An unknown path is answered with 404, a known path with another method with 405, a body over
// 1 MiB with 413, a malformed request with 400; every error body is {"error":"..."}. Before any
// route, RequestGuard refuses what a web page could send (403, or 415 for a body not declared as
// JSON) and, with a token, every request without it (401). A connection serves one request.
//
// No caller can take the API from the others. One I/O thread reads every request and writes every
// answer asynchronously, so a caller that sends slowly or waits for a log entry holds no thread;
// Limits::workers threads run the operations of requests read whole. A request must arrive within
// HttpTimes::request. When Limits::reading connections are reading requests, a new one closes the
// one that has been reading longest; when Limits::connections are open, a new one ends, in this
// order, one that lingers after its answer, the one reading longest, or the longest wait (answered
// at once with what the log holds); only when every connection is being served is a new one
// answered 503. A log wait ends when its caller leaves.
//
// Served on Asio rather than by an HTTP library's server: the one at hand gives every connection a
// thread of a fixed pool from its accept to its answer and tells a handler nothing of a caller that
// left, so waiting and slow callers took every thread.
//
// Thread contract: make, start and destroy it on one thread; requests are served on the server's
// own threads.
class ControlServer : private HttpConnection::Owner
{
public:
    // The largest request body taken.
    static constexpr std::size_t kMaxBodyBytes = ControlServerLimits::kMaxBodyBytes;
    using Limits = ControlServerLimits;

    // With `token`, every request must carry "Authorization: Bearer TOKEN".
    // With `scenarios`, the scenario routes run scenarios there.
    explicit ControlServer(SimulatedDevice &device, std::optional<std::string> token = std::nullopt,
        ScenarioRunner *scenarios = nullptr, Limits limits = {});
    // Stops serving: the listening socket and every connection close, operations under way end, the
    // threads are joined.
    ~ControlServer();

    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Binds `address`:`port` (0: a port that the system picks) and serves. Raises std::runtime_error
    // naming the address and port when they cannot be bound. On an address outside 127.0.0.0/8 the
    // Host header may name any server (HostRule::AnyName): callers there reach the API by names and
    // forwarded ports that it cannot know, and the token, which the command line asks for with
    // such an address, keeps web pages out instead.
    void start(std::uint16_t port, const std::string &address = "127.0.0.1");

    // The bound port while serving.
    std::uint16_t port() const { return m_port; }

private:
    // HttpConnection::Owner, on the I/O thread.
    std::optional<HttpAnswer> checkHead(const HttpRequest &head, const std::string &peer) override;
    void serve(const std::shared_ptr<HttpConnection> &connection, HttpRequest request) override;
    void waitOver(HttpConnection &connection) override;
    void closed(HttpConnection &connection) override;

    // These on the I/O thread.
    void accept();
    void admit(asio::ip::tcp::socket socket);
    // Makes room for a new connection; false when every open one is being served.
    bool makeRoom();
    std::shared_ptr<HttpConnection> longest(HttpConnection::Phase phase) const;
    void park(const std::shared_ptr<HttpConnection> &connection, const LogQuery &query);
    void endWait(HttpConnection &connection);
    void wakeWaits();
    void closeAll();

    SimulatedDevice &m_device;
    ControlApi m_api;
    const ControlRoutes m_routes;
    std::optional<std::string> m_token;
    const Limits m_limits;
    // Made once the port is bound, before the first request: it knows the API's own authority.
    std::optional<RequestGuard> m_guard;
    std::uint16_t m_port = 0;

    asio::io_context m_io;
    // Keeps the I/O thread running until the destructor lets it end.
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::optional<asio::ip::tcp::acceptor> m_acceptor;
    asio::steady_timer m_acceptPause{ m_io };
    std::unordered_map<HttpConnection *, std::shared_ptr<HttpConnection>> m_connections;
    std::unordered_map<HttpConnection *, LogQuery> m_waits;
    // For the journal's listener, on the appending thread: whether a wake is worth posting.
    std::atomic<std::size_t> m_waitCount = 0;
    std::atomic<bool> m_wakePosted = false;
    int m_journalListener = 0;
    std::unique_ptr<WorkerPool> m_workers;
    std::thread m_ioThread;
};

} // namespace kelvara::sim
