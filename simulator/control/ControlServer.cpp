/*
 * Serves the control API from one Asio I/O thread: the acceptor admits sockets into m_connections,
 * and each HttpConnection calls back through checkHead, serve, waitOver and closed. checkHead runs
 * the RequestGuard on the headers before any route, and serve hands the whole request to the
 * worker pool. The pool posts the outcome back to the I/O thread, either as an answer or as a log
 * query that parks the connection in m_waits. A journal listener posts a wake that ends the waits
 * whose queries now have newer entries, and endWait reads the log on a worker. Only the I/O thread
 * touches m_connections and m_waits; the listener, on the appending thread, reads only the atomics
 * m_waitCount and m_wakePosted.
 */
#include "control/ControlServer.h"

#include "control/WorkerPool.h"
#include "device/SimulatedDevice.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kelvara::sim {

namespace {

// After an accept error (out of descriptors or memory) the listener waits this long before it
// accepts again, so that it does not spin while the shortage lasts.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
// The queue length handed to listen() for connections that the system holds until async_accept
// takes them.
constexpr int kListenBacklog = 128;

// Gives the guard every value of each header it judges, so duplicates reach it. A request has a
// body when Transfer-Encoding is present or the first Content-Length holds any character but '0':
// "0", "000" or "" mean no body, while "10" means one.
RequestHeaders guardedHeaders(const HttpRequest &request)
{
    RequestHeaders headers;
    headers.host = request.headerValues("Host");
    headers.origin = request.headerValues("Origin");
    headers.fetchSite = request.headerValues("Sec-Fetch-Site");
    headers.authorization = request.headerValues("Authorization");
    headers.contentType = request.headerValues("Content-Type");
    const std::vector<std::string> lengths = request.headerValues("Content-Length");
    headers.hasBody = request.hasHeader("Transfer-Encoding")
        || (!lengths.empty() && lengths.front().find_first_not_of('0') != std::string::npos);
    return headers;
}

// At least one of each, so that a new caller always finds a place.
ControlServerLimits atLeastOne(ControlServerLimits limits)
{
    limits.connections = std::max<std::size_t>(limits.connections, 1);
    limits.reading = std::max<std::size_t>(limits.reading, 1);
    limits.workers = std::max<std::size_t>(limits.workers, 1);
    return limits;
}

// Turns an exception from a route into a 500 answer, with its text or a fixed message for a
// non-standard one, so nothing escapes the worker thread and the connection is still answered.
ControlRoutes::Outcome served(const ControlRoutes &routes, const HttpRequest &request)
{
    try {
        return routes.serve(request);
    } catch (const std::exception &failure) {
        return ControlRoutes::answer(api::error(500, failure.what()));
    } catch (...) {
        return ControlRoutes::answer(api::error(500, "the request failed"));
    }
}

} // namespace

// m_routes is built from m_api, which is declared before it, so the two members must keep that
// order.
ControlServer::ControlServer(
    SimulatedDevice &device, std::optional<std::string> token, ScenarioRunner *scenarios, Limits limits)
    : m_device(device)
    , m_api(device, scenarios)
    , m_routes(m_api.routes())
    , m_token(std::move(token))
    , m_limits(atLeastOne(limits))
{
}

ControlServer::~ControlServer()
{
    // Without start() there is no I/O thread, acceptor or pool, so there is nothing to stop.
    if (!m_ioThread.joinable()) {
        return;
    }
    // The listener goes first, so that no wake is posted into an io_context that is about to stop.
    m_device.journal().removeListener(m_journalListener);
    std::promise<void> closed;
    // closeAll touches the acceptor and the connections, so it must run on the I/O thread;
    // `closed` lives on this stack, which is fine only because the wait below blocks until
    // set_value.
    asio::post(m_io, [this, &closed] {
        closeAll();
        closed.set_value();
    });
    closed.get_future().wait();
    // Operations under way finish; their answers find their connections closed.
    m_workers->stop();
    // Dropping the work guard and stopping the context let run() return, so join() can finish.
    m_work.reset();
    m_io.stop();
    m_ioThread.join();
}

void ControlServer::start(std::uint16_t port, const std::string &address)
{
    // A local acceptor keeps m_acceptor empty when binding fails; a malformed address also throws
    // std::system_error and gets the same message.
    asio::ip::tcp::acceptor acceptor(m_io);
    try {
        acceptor.open(asio::ip::tcp::v4());
#ifndef _WIN32
        // On Linux this only lets a restart bind over connections it just closed (TIME_WAIT); a
        // second server on the port is still refused. On Windows it would let one in, so it stays off.
        acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
        acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4(address), port));
        acceptor.listen(kListenBacklog);
    } catch (const std::system_error &) {
        throw std::runtime_error("The control port " + std::to_string(port) + " on " + address + " cannot be opened");
    }
    // Read back from the socket, so port 0 reports the port that the system picked.
    m_port = acceptor.local_endpoint().port();
    m_acceptor.emplace(std::move(acceptor));
    // The guard gets the bound port because, under OwnAuthority, Host must name it; any address
    // starting "127." takes that rule.
    m_guard.emplace(m_port, m_token, address.starts_with("127.") ? HostRule::OwnAuthority : HostRule::AnyName);
    m_workers = std::make_unique<WorkerPool>(m_limits.workers);
    // Runs on the appending thread, so it only posts a wake, and only while requests wait.
    m_journalListener = m_device.journal().addListener([this] {
        // The exchange lets only one wake wait in the queue: ten appends before the I/O thread
        // runs post one wake. The flag is cleared before wakeWaits, so an append during it posts
        // another.
        if (m_waitCount.load() > 0 && !m_wakePosted.exchange(true)) {
            asio::post(m_io, [this] {
                m_wakePosted = false;
                wakeWaits();
            });
        }
    });
    // The first accept is queued before the thread runs, so run() has work from its start.
    accept();
    m_ioThread = std::thread([this] { m_io.run(); });
}

void ControlServer::accept()
{
    m_acceptor->async_accept([this](const asio::error_code &error, asio::ip::tcp::socket socket) {
        // closeAll closes the acceptor, which ends the accept loop here.
        if (!m_acceptor->is_open() || error == asio::error::operation_aborted) {
            return;
        }
        // Other errors retry after the pause; a cancelled wait, which closeAll causes, does not
        // retry.
        if (error) {
            m_acceptPause.expires_after(kAcceptErrorPause);
            m_acceptPause.async_wait([this](const asio::error_code &waited) {
                if (!waited) {
                    accept();
                }
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// The connection in `phase` with the earliest phaseSince, or null when none is. Ties keep
// whichever the unordered map yields first.
std::shared_ptr<HttpConnection> ControlServer::longest(HttpConnection::Phase phase) const
{
    std::shared_ptr<HttpConnection> found;
    for (const auto &[key, connection] : m_connections) {
        if (connection->phase() == phase && (!found || connection->phaseSince() < found->phaseSince())) {
            found = connection;
        }
    }
    return found;
}

// Connections are ended in this order: a lingering one, the oldest reader, then the longest wait.
// A waiting connection is not closed but answered at once with what the log holds. A Serving
// connection is never chosen.
bool ControlServer::makeRoom()
{
    for (const HttpConnection::Phase phase : { HttpConnection::Phase::Lingering, HttpConnection::Phase::Reading }) {
        if (const std::shared_ptr<HttpConnection> victim = longest(phase)) {
            victim->close();
            return true;
        }
    }
    if (const std::shared_ptr<HttpConnection> waiting = longest(HttpConnection::Phase::Waiting)) {
        endWait(*waiting);
        return true;
    }
    return false;
}

void ControlServer::admit(asio::ip::tcp::socket socket)
{
    std::size_t reading = 0;
    for (const auto &[key, connection] : m_connections) {
        reading += connection->phase() == HttpConnection::Phase::Reading ? 1 : 0;
    }
    // Since limits.reading is at least 1, reaching this branch means a reader exists, so longest()
    // is not null. The new socket is then admitted without checking the connection limit.
    if (reading >= m_limits.reading) {
        longest(HttpConnection::Phase::Reading)->close();
    } else if (m_connections.size() >= m_limits.connections && !makeRoom()) {
        // A single non-blocking write_some with its errors ignored: whatever the socket does not
        // take is dropped, and the socket never enters m_connections.
        const std::string busy = httpAnswerText(
            ControlRoutes::answer(api::error(503, "every connection of the control API is being served")));
        asio::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(busy), ignored);
        socket.close(ignored);
        return;
    }
    auto connection = std::make_shared<HttpConnection>(
        std::move(socket), static_cast<HttpConnection::Owner &>(*this), m_limits.request, m_limits.times);
    // Keyed by the raw pointer, so that callbacks given an HttpConnection& can find the owning
    // shared_ptr.
    m_connections.emplace(connection.get(), connection);
    connection->start();
}

// nullopt lets the request go on; a refusal is answered through m_api.refuse, which is given the
// peer.
std::optional<HttpAnswer> ControlServer::checkHead(const HttpRequest &head, const std::string &peer)
{
    const std::optional<Refusal> refusal = m_guard->check(guardedHeaders(head));
    if (!refusal) {
        return std::nullopt;
    }
    HttpAnswer answer = ControlRoutes::answer(m_api.refuse(*refusal, peer));
    // A token refusal carries the Bearer challenge that a 401 answer needs.
    if (refusal->reason == RefusalReason::Token) {
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
    }
    return answer;
}

void ControlServer::serve(const std::shared_ptr<HttpConnection> &connection, HttpRequest request)
{
    // The captured shared_ptr keeps the connection alive through the worker and the posted
    // handler, even if it is closed in between.
    m_workers->run([this, connection, request = std::move(request)] {
        ControlRoutes::Outcome outcome = served(m_routes, request);
        asio::post(m_io, [this, connection, outcome = std::move(outcome)] {
            if (const auto *answer = std::get_if<HttpAnswer>(&outcome)) {
                connection->answer(*answer);
            } else {
                park(connection, std::get<LogQuery>(outcome));
            }
        });
    });
}

void ControlServer::park(const std::shared_ptr<HttpConnection> &connection, const LogQuery &query)
{
    // A connection that closed or changed phase while its route ran gets no wait.
    if (connection->phase() != HttpConnection::Phase::Serving) {
        return;
    }
    // The wait and its count are recorded before the log is checked, so an append at any moment is
    // either seen by hasLogAfter or finds m_waitCount above zero and posts a wake.
    m_waits.emplace(connection.get(), query);
    ++m_waitCount;
    // An entry that came after the route looked is seen here; one that comes later posts a wake.
    if (m_api.log().hasLogAfter(query.after)) {
        endWait(*connection);
    } else {
        // Otherwise the connection waits up to query.wait; its end comes back here as waitOver.
        connection->wait(query.wait);
    }
}

void ControlServer::waitOver(HttpConnection &connection)
{
    endWait(connection);
}

void ControlServer::endWait(HttpConnection &connection)
{
    // Not waiting means nothing to do, so a wake, a timeout and makeRoom that reach the same
    // connection answer it only once.
    const auto wait = m_waits.find(&connection);
    if (wait == m_waits.end()) {
        return;
    }
    // The query is copied because erase invalidates the entry.
    const LogQuery query = wait->second;
    m_waits.erase(wait);
    --m_waitCount;
    connection.endWait();
    const auto owned = m_connections.find(&connection);
    // Once the connection has left m_connections, no answer is sent.
    if (owned == m_connections.end()) {
        return;
    }
    // The log read runs on a worker and its answer is posted back to the I/O thread, like any
    // route.
    m_workers->run([this, connection = owned->second, query] {
        HttpAnswer answer = ControlRoutes::answer(m_api.log().log(query));
        asio::post(m_io, [connection, answer = std::move(answer)] { connection->answer(answer); });
    });
}

void ControlServer::wakeWaits()
{
    // A wait is ready when the journal holds an entry past its query: with after=41 and lastSeq 42
    // it ends, with after=42 it stays. Ready waits are collected first, because endWait erases
    // from m_waits.
    const std::uint64_t last = m_device.journal().lastSeq();
    std::vector<HttpConnection *> ready;
    for (const auto &[connection, query] : m_waits) {
        if (query.after < last) {
            ready.push_back(connection);
        }
    }
    for (HttpConnection *connection : ready) {
        endWait(*connection);
    }
}

void ControlServer::closed(HttpConnection &connection)
{
    // Dropping the wait lowers the count, so the listener stops posting wakes for a caller that
    // left.
    if (m_waits.erase(&connection) > 0) {
        --m_waitCount;
    }
    m_connections.erase(&connection);
}

void ControlServer::closeAll()
{
    asio::error_code ignored;
    // Closing the acceptor and cancelling the pause ends both paths of the accept loop.
    m_acceptor->close(ignored);
    m_acceptPause.cancel();
    // The connections are copied first, because closed() erases from m_connections and must not
    // change the map under this loop.
    std::vector<std::shared_ptr<HttpConnection>> open;
    for (const auto &[key, connection] : m_connections) {
        open.push_back(connection);
    }
    for (const auto &connection : open) {
        connection->close();
    }
}

} // namespace kelvara::sim
