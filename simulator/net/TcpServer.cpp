#include "net/TcpServer.h"

#include "faults/FaultPlan.h"
#include "net/DescriptorLimit.h"
#include "net/MainThreadHandoff.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace kelvara::sim {

namespace {

// Enough for a burst of clients to wait in the queue instead of retrying their SYNs.
constexpr int kListenBacklog = 1024;

// After an accept error (out of descriptors, memory or threads) the listener waits this long
// before it accepts again, so that it does not spin while the shortage lasts.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);

// Connection threads at most: each reserves a stack (8 MB of address space by default) and the
// system's thread count is bounded too; a device's clients are a few computers of a practice.
constexpr std::size_t kMaxConnectionThreads = 1024;

// Served even when the descriptor limit leaves less after the reserve, so that the server still
// works on a system with a very low limit.
constexpr std::size_t kMinConnections = 8;

// How often a listener that does not accept looks whether it may again.
constexpr auto kRefusalCheckInterval = std::chrono::milliseconds(10);

// Threads kept waiting for the next connection: enough for the bursts of a practice's clients,
// few enough that a past burst of hundreds does not keep its threads.
constexpr std::size_t kMaxIdleWorkers = 64;

} // namespace

TcpServer::TcpServer(std::string listenAddress, std::uint16_t port, ConnectionHandler handler,
    MainThreadHandoff &handoff, std::size_t maxConnections)
    : m_listenAddress(std::move(listenAddress))
    , m_port(port)
    , m_handler(std::move(handler))
    , m_handoff(handoff)
    , m_maxConnections(std::max<std::size_t>(maxConnections, 1))
{
}

std::size_t TcpServer::defaultMaxConnections()
{
    const std::optional<std::size_t> limit = descriptorLimit();
    if (!limit) {
        return kMaxConnectionThreads;
    }
    const std::size_t left = *limit > kReservedDescriptors ? *limit - kReservedDescriptors : 0;
    return std::clamp(left, kMinConnections, kMaxConnectionThreads);
}

TcpServer::~TcpServer()
{
    stop();
}

asio::ip::tcp::acceptor TcpServer::openAcceptor()
{
    asio::ip::tcp::acceptor acceptor(m_io);
    try {
        acceptor.open(asio::ip::tcp::v4());
#ifndef _WIN32
        // On Linux this only lets a restart bind over the connections it just closed (TIME_WAIT);
        // a second listener on the port is still refused. On Windows it would allow the second
        // listener, so it stays off there.
        acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
        const auto address
            = m_listenAddress.empty() ? asio::ip::address_v4::any() : asio::ip::make_address_v4(m_listenAddress);
        acceptor.bind(asio::ip::tcp::endpoint(address, m_port));
        acceptor.listen(kListenBacklog);
    } catch (const std::system_error &error) {
        throw std::runtime_error("TCP port " + std::to_string(m_port) + " cannot be opened: " + error.what());
    }
    return acceptor;
}

void TcpServer::start()
{
    if (isActive()) {
        return;
    }
    asio::ip::tcp::acceptor acceptor = openAcceptor();
    // A port picked for 0 stays for later starts, so that the clients that know it reach the device
    // after a restart.
    m_port = acceptor.local_endpoint().port();
    m_acceptor.emplace(std::move(acceptor));
    m_stopping = false;
    try {
        m_listener = std::thread([this] { listen(); });
    } catch (const std::system_error &error) {
        m_acceptor.reset();
        throw std::runtime_error(std::string("The TCP server cannot start its thread: ") + error.what());
    }
}

void TcpServer::stop()
{
    if (!isActive()) {
        return;
    }
    m_stopping = true;
    wakeListener();
    m_listener.join();
    m_acceptor.reset();

    {
        std::lock_guard lock(m_mutex);
        for (auto &worker : m_workers) {
            if (worker.connection) {
                worker.connection->shutdown();
            }
        }
        for (auto &connection : m_waiting) {
            connection->shutdown();
        }
    }
    m_connectionWaiting.notify_all();
    // A connection thread may be waiting for the main thread to log its disconnection, so the
    // main thread keeps serving the hand-off until every connection thread is done.
    m_handoff.drainUntil([this] { return openConnections() == 0; });

    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto &worker : workers) {
        worker.thread.join();
    }
}

std::size_t TcpServer::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool TcpServer::full() const
{
    return openConnections() >= m_maxConnections;
}

void TcpServer::listen()
{
    while (!m_stopping) {
        asio::ip::tcp::socket socket(m_io);
        asio::error_code error;
        m_acceptor->accept(socket, error);
        if (m_stopping) {
            break;
        }
        joinFinishedWorkers();
        if (error) {
            std::this_thread::sleep_for(kAcceptErrorPause);
            continue;
        }
        if (full()) {
            // Taken off the queue and closed, so that the client learns at once instead of waiting
            // in the queue, and the queue cannot fill up with connections that nobody serves.
            socket.close(error);
            continue;
        }
        if (refusedWhileARuleIsOn(socket)) {
            continue;
        }
        hand(std::move(socket));
    }
}

void TcpServer::setFaultPlan(FaultPlan *faults, std::function<void(const std::string &)> log)
{
    m_faults = faults;
    m_faultLog = std::move(log);
}

bool TcpServer::refusedWhileARuleIsOn(asio::ip::tcp::socket &arrived)
{
    std::optional<InjectedFault> starting;
    if (m_faults == nullptr || !m_faults->refusesConnections(starting)) {
        return false;
    }
    // The connection that arrived is reset; with the listening socket closed, those waiting in its
    // queue are reset and new ones refused, as by a computer where nothing listens on the port.
    asio::error_code ignored;
    arrived.set_option(asio::socket_base::linger(true, 0), ignored);
    arrived.close(ignored);
    {
        std::lock_guard lock(m_acceptorMutex);
        m_acceptor->close(ignored);
    }
    // Each rule that comes on is logged once, also one that comes on while another holds the port.
    do {
        if (starting) {
            m_faultLog(faultLogLine(*starting, "connections"));
            starting.reset();
        }
        std::this_thread::sleep_for(kRefusalCheckInterval);
    } while (!m_stopping && m_faults->refusesConnections(starting));
    // Listening again on the same port; should another program have taken it meanwhile, the server
    // tries until it is free or the server stops.
    bool told = false;
    while (!m_stopping) {
        try {
            asio::ip::tcp::acceptor reopened = openAcceptor();
            std::lock_guard lock(m_acceptorMutex);
            m_acceptor.emplace(std::move(reopened));
            return true;
        } catch (const std::runtime_error &error) {
            if (!std::exchange(told, true)) {
                m_faultLog(error.what());
            }
        }
        std::this_thread::sleep_for(kAcceptErrorPause);
    }
    return true;
}

void TcpServer::hand(asio::ip::tcp::socket socket)
{
    std::shared_ptr<TcpConnection> connection;
    try {
        connection = std::make_shared<TcpConnection>(std::move(socket));
    } catch (const std::bad_alloc &) {
        return; // the socket, moved or not, closes as it goes out of scope
    }
    std::list<Worker>::iterator worker;
    {
        std::lock_guard lock(m_mutex);
        ++m_open;
        if (m_idle > m_waiting.size()) {
            m_waiting.push_back(std::move(connection));
            m_connectionWaiting.notify_one();
            return;
        }
        try {
            worker = m_workers.emplace(m_workers.end());
        } catch (const std::bad_alloc &) {
            --m_open;
            return;
        }
        worker->connection = std::move(connection);
    }
    try {
        // Only this thread and Stop() (after joining this thread) touch `thread`, so it is set
        // without the lock.
        worker->thread = std::thread([this, worker] { work(worker); });
    } catch (const std::system_error &) {
        // The system refuses a new thread: this connection is dropped and the server goes on.
        std::lock_guard lock(m_mutex);
        worker->connection->close();
        m_workers.erase(worker);
        --m_open;
    }
}

void TcpServer::work(std::list<Worker>::iterator worker)
{
    std::shared_ptr<TcpConnection> connection;
    {
        std::lock_guard lock(m_mutex);
        connection = worker->connection;
    }
    while (connection) {
        try {
            m_handler(*connection);
        } catch (...) {
            // The handler's contract is not to throw; should it, only this connection ends.
        }
        connection->close();
        connection = nextConnection(worker);
    }
}

std::shared_ptr<TcpConnection> TcpServer::nextConnection(std::list<Worker>::iterator worker)
{
    {
        std::lock_guard lock(m_mutex);
        worker->connection.reset();
        --m_open;
    }
    m_handoff.notify(); // a stop may be waiting for this connection to end
    std::unique_lock lock(m_mutex);
    if (m_waiting.empty() && (m_stopping || m_idle >= kMaxIdleWorkers)) {
        worker->finished = true;
        return nullptr;
    }
    ++m_idle;
    m_connectionWaiting.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
    --m_idle;
    if (m_waiting.empty()) {
        worker->finished = true;
        return nullptr;
    }
    worker->connection = std::move(m_waiting.front());
    m_waiting.pop_front();
    return worker->connection;
}

void TcpServer::joinFinishedWorkers()
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            const auto next = std::next(it);
            if (it->finished) {
                finished.splice(finished.end(), m_workers, it);
            }
            it = next;
        }
    }
    for (auto &worker : finished) {
        worker.thread.join();
    }
}

void TcpServer::wakeListener()
{
#ifdef _WIN32
    // A listening socket cannot be shut down on Windows; a connection to ourselves wakes accept().
    asio::ip::tcp::socket wake(m_io);
    asio::error_code ignored;
    wake.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), m_port), ignored);
#else
    // Shutting the handle down makes a blocked accept() return at once; the listener thread then
    // sees m_stopping. The acceptor itself is closed only after the listener has been joined.
    std::lock_guard lock(m_acceptorMutex);
    ::shutdown(m_acceptor->native_handle(), SHUT_RDWR);
#endif
}

} // namespace kelvara::sim
