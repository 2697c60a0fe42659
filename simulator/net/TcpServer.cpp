#include "net/TcpServer.h"

#include "faults/FaultPlan.h"
#include "net/DescriptorLimit.h"
#include "net/MainThreadHandoff.h"
#include "net/NativeSocket.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace kelvara::sim {

namespace {

// Enough for a burst of clients to wait in the queue instead of retrying their SYNs.
constexpr int kListenBacklog = 1024;

// After an accept error (out of descriptors, memory or threads) a thread waits this long before it
// accepts again, so that it does not spin while the shortage lasts.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);

// Connection threads at most: each reserves a stack (8 MB of address space by default) and the
// system's thread count is bounded too; a device's clients are a few computers of a practice.
constexpr std::size_t kMaxConnectionThreads = 1024;

// Served even when the descriptor limit leaves less after the reserve, so that the server still
// works on a system with a very low limit.
constexpr std::size_t kMinConnections = 8;

// How often a thread that does not accept looks whether it may again.
constexpr auto kRefusalCheckInterval = std::chrono::milliseconds(10);

// Threads kept waiting for the next connection: enough for the bursts of a practice's clients,
// few enough that a past burst of hundreds does not keep its threads.
constexpr std::size_t kMaxIdleWorkers = 64;

} // namespace

TcpServer::TcpServer(std::string listenAddress, std::uint16_t port, ConnectionHandler handler,
    MainThreadHandoff &handoff, ConnectionLimits limits)
    : m_listenAddress(std::move(listenAddress))
    , m_port(port)
    , m_handler(std::move(handler))
    , m_handoff(handoff)
    , m_limits([&] {
        limits.total = limits.total == 0 ? defaultMaxConnections() : limits.total;
        limits.perAddress = limits.perAddress == 0 ? limits.total : std::min(limits.perAddress, limits.total);
        return limits;
    }())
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
        // A program that the process starts (the exam's client under test) must not hold the port
        // open: a restart could not bind it again.
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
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
    std::lock_guard lock(m_mutex);
    asio::ip::tcp::acceptor acceptor = openAcceptor();
    // A port picked for 0 stays for later starts, so that the clients that know it reach the device
    // after a restart.
    m_port = acceptor.local_endpoint().port();
    m_listening = acceptor.native_handle();
    m_acceptor.emplace(std::move(acceptor));
    m_stopping = false;
    m_refusing = false;
    m_fullTold = false;
    if (!spawnWorker()) {
        m_acceptor.reset();
        throw std::runtime_error("The TCP server cannot start its thread");
    }
    m_active = true;
}

void TcpServer::stop()
{
    if (!isActive()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto &worker : m_workers) {
            if (worker.connection) {
                worker.connection->shutdown();
            }
        }
        wakeAcceptors();
    }
    m_acceptorChanged.notify_all();
    // A connection thread may be waiting for the main thread to log its disconnection, so the
    // main thread keeps serving the hand-off until every connection thread is done.
    m_handoff.drainUntil([this] {
        std::lock_guard lock(m_mutex);
        return m_workers.empty();
    });
    std::thread last;
    {
        std::lock_guard lock(m_mutex);
        last = std::move(m_retired);
    }
    if (last.joinable()) {
        last.join();
    }
    std::lock_guard lock(m_mutex);
    m_acceptor.reset();
    m_active = false;
}

void TcpServer::setFaultObserver(std::function<void(const std::string &peer, const std::string &line)> observer)
{
    m_faultObserver = std::move(observer);
}

void TcpServer::setFaultPlan(FaultPlan *faults)
{
    m_faults = faults;
}

void TcpServer::setLog(LogSink log)
{
    m_log = std::move(log);
}

std::size_t TcpServer::openConnections() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool TcpServer::spawnWorker()
{
    if (m_stopping || m_workers.size() > m_limits.total) {
        return false; // every connection that may be served has its thread, and one accepts
    }
    WorkerList::iterator worker;
    try {
        worker = m_workers.emplace(m_workers.end());
    } catch (const std::bad_alloc &) {
        return false;
    }
    try {
        // Set under the lock, which the new thread takes before it can retire and move it away.
        worker->thread = std::thread([this, worker] { work(worker); });
    } catch (const std::system_error &) {
        m_workers.erase(worker);
        return false;
    }
    ++m_accepting;
    return true;
}

void TcpServer::leave(std::unique_lock<std::mutex> &lock, WorkerList::iterator self)
{
    // Each leaving thread joins the one that left before it, so that at most one has ended unjoined
    // (stop() joins it): a past burst's threads do not keep their stacks until the next stop.
    std::thread previous = std::exchange(m_retired, std::move(self->thread));
    m_workers.erase(self);
    lock.unlock();
    m_handoff.notify(); // a stop waits for every thread to leave
    if (previous.joinable()) {
        previous.join();
    }
}

void TcpServer::work(WorkerList::iterator self)
{
    while (true) {
        const std::optional<Accepted> accepted = m_stopping ? std::nullopt : acceptNext();
        if (!accepted && !m_stopping) {
            continue; // an error, after its pause, or the listening socket closed by a fault
        }
        if (accepted && refusedByAFault(*accepted)) {
            continue;
        }
        // A refused connection is closed at once, so that the client learns at once instead of
        // waiting in the queue, and the queue cannot fill up with connections that nobody serves.
        std::string refusal;
        const Admission admission = accepted ? admit(self, *accepted, refusal) : Admission::Stopping;
        if (!refusal.empty() && m_log) {
            m_log(refusal);
        }
        if (admission == Admission::Refused) {
            continue;
        }
        if (admission == Admission::Stopping) {
            std::unique_lock lock(m_mutex);
            --m_accepting;
            leave(lock, self);
            return;
        }
        try {
            m_handler(*self->connection);
        } catch (...) {
            // The handler's contract is not to throw; should it, only this connection ends.
        }
        self->connection->close();
        if (!release(self)) {
            return;
        }
    }
}

std::optional<TcpServer::Accepted> TcpServer::acceptNext()
{
    Accepted accepted{};
    // Counted before the handle is read, and the refusal looked at after: a fault that closes the
    // listening socket either sees this thread counted or this thread sees the refusal (both are
    // sequentially consistent), so no thread takes a handle that is closed and perhaps given again.
    ++m_inAccept;
    if (m_refusing) {
        if (--m_inAccept == 0) {
            std::lock_guard lock(m_mutex);
            m_acceptorChanged.notify_all();
        }
        std::unique_lock lock(m_mutex);
        m_acceptorChanged.wait(lock, [this] { return !m_refusing || m_stopping; });
        return std::nullopt;
    }
    const bool taken = native::acceptConnection(m_listening, accepted.handle, accepted.address);
    const int error = taken ? 0 : native::lastError();
    if (--m_inAccept == 0 && m_refusing) {
        std::lock_guard lock(m_mutex);
        m_acceptorChanged.notify_all();
    }
    if (taken) {
        if (m_limits.firstByte.count() > 0) {
            // A connection reads once, so its receive time-out is the time-out of its first byte.
            // Set on each connection rather than on the listening socket, whose connections would
            // take it on Linux, because there it would also end every wait in accept() that long.
            native::setReceiveTimeout(accepted.handle, m_limits.firstByte);
        }
        return accepted;
    }
    if (!m_stopping && !m_refusing && !native::connectionAborted(error)) {
        std::this_thread::sleep_for(kAcceptErrorPause);
    }
    return std::nullopt;
}

TcpServer::Admission TcpServer::admit(WorkerList::iterator self, const Accepted &accepted, std::string &refusal)
{
    std::shared_ptr<TcpConnection> connection; // from here on it closes the handle, outside the lock
    try {
        connection = std::make_shared<TcpConnection>(accepted.handle, localAddressOf(accepted.handle),
            native::addressText(accepted.address), m_limits.firstByte);
    } catch (const std::bad_alloc &) {
        native::close(accepted.handle);
        return Admission::Refused;
    }
    std::lock_guard lock(m_mutex);
    if (m_stopping) {
        return Admission::Stopping;
    }
    const auto share = m_perAddress.find(accepted.address);
    const std::size_t fromAddress = share == m_perAddress.end() ? 0 : share->second.open;
    if (m_open >= m_limits.total || fromAddress >= m_limits.perAddress) {
        const bool full = m_open >= m_limits.total;
        bool &told = full ? m_fullTold : share->second.told;
        if (!told) {
            told = true;
            refusal = full ? "Connections refused: all " + std::to_string(m_limits.total) + " connections are taken"
                           : "Connections from " + connection->peerAddress() + " refused: it holds "
                    + std::to_string(fromAddress) + " connections, as many as one address may";
        }
        return Admission::Refused;
    }
    try {
        ++m_perAddress[accepted.address].open;
    } catch (const std::bad_alloc &) {
        return Admission::Refused;
    }
    ++m_open;
    self->connection = std::move(connection);
    self->address = accepted.address;
    --m_accepting;
    if (m_accepting == 0) {
        // The last waiting thread took this connection: another waits in its place. When the system
        // refuses it, new connections wait in the queue until a thread is free again.
        spawnWorker();
    }
    return Admission::Served;
}

bool TcpServer::release(WorkerList::iterator self)
{
    std::unique_lock lock(m_mutex);
    self->connection.reset();
    --m_open;
    m_fullTold = m_fullTold && m_open > m_limits.total / 2;
    const auto share = m_perAddress.find(self->address);
    if (--share->second.open == 0) {
        m_perAddress.erase(share);
    } else {
        share->second.told = share->second.told && share->second.open > m_limits.perAddress / 2;
    }
    if (!m_stopping && m_accepting < kMaxIdleWorkers) {
        ++m_accepting;
        return true;
    }
    leave(lock, self);
    return false;
}

bool TcpServer::refusedByAFault(const Accepted &accepted)
{
    std::optional<InjectedFault> starting;
    if (m_faults == nullptr || !m_faults->refusesConnections(starting)) {
        return false;
    }
    const std::string peer = native::addressText(accepted.address);
    const auto tell = [this, &peer](std::optional<InjectedFault> &fault) {
        if (fault) {
            const std::string line = faultLogLine(*fault, "connections");
            if (m_log) {
                m_log(line);
            }
            if (m_faultObserver) {
                m_faultObserver(peer, line);
            }
        }
        fault.reset();
    };
    // Said before the connection goes, so that whoever sees it reset finds the fault in the log.
    tell(starting);
    native::lingerNone(accepted.handle);
    native::close(accepted.handle);
    {
        std::unique_lock lock(m_mutex);
        if (m_refusing || m_stopping) {
            return true; // another thread holds the port closed, or the server stops
        }
        // The threads in accept() return, and none takes the handle again until the refusal ends;
        // with the listening socket closed, the connections in its queue are reset and new ones
        // refused, as by a computer where nothing listens on the port.
        m_refusing = true;
        wakeAcceptors();
        m_acceptorChanged.wait(lock, [this] { return m_inAccept == 0; });
        m_acceptor.reset();
    }
    // Each rule that comes on is logged once, also one that comes on while another holds the port.
    do {
        tell(starting);
        std::this_thread::sleep_for(kRefusalCheckInterval);
    } while (!m_stopping && m_faults->refusesConnections(starting));
    // Listening again on the same port; should another program have taken it meanwhile, the server
    // tries until it is free or the server stops.
    bool told = false;
    while (true) {
        std::unique_lock lock(m_mutex);
        if (m_stopping) {
            break;
        }
        try {
            m_acceptor.emplace(openAcceptor());
            m_listening = m_acceptor->native_handle();
            break;
        } catch (const std::runtime_error &error) {
            lock.unlock();
            if (!std::exchange(told, true) && m_log) {
                m_log(error.what());
            }
        }
        std::this_thread::sleep_for(kAcceptErrorPause);
    }
    {
        std::lock_guard lock(m_mutex);
        m_refusing = false;
    }
    m_acceptorChanged.notify_all();
    return true;
}

std::string TcpServer::localAddressOf(TcpConnection::Handle handle) const
{
    // A server bound to one address is reached at that address only.
    if (!m_listenAddress.empty() && m_listenAddress != "0.0.0.0") {
        return m_listenAddress;
    }
    std::uint32_t address = 0;
    return native::localAddress(handle, address) ? native::addressText(address) : std::string();
}

void TcpServer::wakeAcceptors()
{
    // The caller holds m_mutex. While a fault holds the port closed there is no socket to wake.
    if (!m_acceptor) {
        return;
    }
#ifdef _WIN32
    // A listening socket cannot be shut down on Windows; closing it makes a blocked accept() fail.
    m_acceptor->close();
#else
    // Shutting the handle down makes every blocked accept() return at once, and every later one
    // fail; the threads then see m_stopping. The acceptor itself is closed only after every thread
    // has been joined.
    native::shutdownBoth(m_listening);
#endif
}

} // namespace kelvara::sim
