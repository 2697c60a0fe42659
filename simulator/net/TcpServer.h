#pragma once

#include "net/TcpConnection.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace kelvara::sim {

class FaultPlan;
class MainThreadHandoff;

// How many connections a TcpServer serves at once, and how long a silent one may stay.
struct ConnectionLimits {
    // Connections at once; 0: TcpServer::defaultMaxConnections().
    std::size_t total = 0;
    // Connections from one peer address at once; 0: as many as `total`.
    std::size_t perAddress = 0;
    // How long a new connection may stay silent before it is closed; 0: for as long as the peer
    // keeps it open.
    std::chrono::milliseconds firstByte{ 0 };
};

// A TCP server that serves each connection on a thread of its own, for the whole connection.
//
// The threads accept for themselves: a thread that waits for work waits in the system's accept on
// the listening socket, and the one that a new connection wakes serves it. So a request costs no
// hand-off between threads (before, a listener thread accepted and woke a connection thread for
// each connection: two wake-ups and a context switch more per request, the largest part of what the
// device spent beyond a one-thread epoll server). A connection still has a thread of its own, so a
// request that waits (a notification, a delayed reply, a client that reads slowly) holds up no other.
// Whenever the last waiting thread takes a connection it starts another, so that one always waits
// to accept; a thread whose connection ended waits for the next one instead of ending, at most
// kMaxIdleWorkers of them: starting and joining a thread costs more than serving a short request,
// and most clients of a device open a connection per request.
//
// At most `limits.total` connections are served at once, and at most `limits.perAddress` of them
// from one peer address: past either, a new connection is accepted and closed at once, without
// reaching the handler, so that silent clients cannot take every descriptor or thread of the
// process, nor one address the capacity that the others need. A connection whose first byte does
// not come within `limits.firstByte` ends as if the peer had closed it (TcpConnection::timedOut()).
// Once connections end, new ones are served again.
//
// Thread contract: start(), stop() and the destructor run on the main thread of `handoff`. The
// connection handler runs on the connection's own thread and may wait for the main thread (to log):
// stop() keeps draining the hand-off while it waits for the connection threads, so it never waits
// for ever. The handler must not let an exception escape; one that does ends only its connection.
class TcpServer
{
public:
    using ConnectionHandler = std::function<void(TcpConnection &)>;
    using LogSink = std::function<void(const std::string &)>;

    // Binds `listenAddress` (IPv4, dotted decimal; empty: every address) and `port` (0: one that the
    // system picks at the first start and every later start binds again, see port()).
    TcpServer(std::string listenAddress, std::uint16_t port, ConnectionHandler handler, MainThreadHandoff &handoff,
        ConnectionLimits limits = {});

    // What the process's descriptor limit leaves after the program's own reserve
    // (DescriptorLimit.h), bounded by a sane number of threads. Read when called: raise the limit
    // first (raiseDescriptorLimit).
    static std::size_t defaultMaxConnections();
    ~TcpServer();

    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // Binds and starts accepting. Raises std::runtime_error when the port cannot be bound (for
    // instance while another program listens on it, also on a port picked at an earlier start).
    // Does nothing when active.
    void start();

    // Stops accepting, closes every open connection and joins every thread. Does nothing when
    // inactive.
    void stop();

    bool isActive() const { return m_active; }

    // Lets `faults` (which outlives the server; null: none) make the server refuse connections for a
    // while: the connection that finds such a rule on is reset and the listening socket closed, so
    // that new connections are refused, until the rule ends and the server listens again on the
    // same port. Set while stopped.
    void setFaultPlan(FaultPlan *faults);

    // Where the server tells of what it does to connections by itself: each fault it injects, and
    // that it closes new connections at once because it or one address holds as many as it may
    // (once, until it or that address holds half as many or less, so that a flood of connections
    // does not flood the log). Null: nowhere. Set while stopped.
    void setLog(LogSink log);
    // Where each fault line also goes with the address of the connection that met it (the one closed
    // when a refusal began), for the wire transcripts. Null: nowhere else. Set while stopped.
    void setFaultObserver(std::function<void(const std::string &peer, const std::string &line)> observer);

    // The port that the server binds: as given, until a start picks one for 0; from then on that one.
    // Any thread.
    std::uint16_t port() const { return m_port; }

    // Connections being served; any thread.
    std::size_t openConnections() const;

    std::size_t maxConnections() const { return m_limits.total; }
    std::size_t maxConnectionsPerAddress() const { return m_limits.perAddress; }
    std::chrono::milliseconds firstByteTimeout() const { return m_limits.firstByte; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<TcpConnection> connection; // the one being served; null while accepting
        std::uint32_t address = 0; // its peer's
    };
    using WorkerList = std::list<Worker>;
    struct Accepted {
        TcpConnection::Handle handle;
        std::uint32_t address; // the peer's, in host order
    };
    enum class Admission { Served, Refused, Stopping };

    void work(WorkerList::iterator self);
    // Waits for the next connection; none when the server stops (or, after a pause, an error).
    std::optional<Accepted> acceptNext();
    Admission admit(WorkerList::iterator self, const Accepted &accepted, std::string &refusal);
    // Ends the connection of `self`; false when the thread is to end.
    bool release(WorkerList::iterator self);
    // The caller holds m_mutex. Starts a thread that accepts; false when the system refuses it.
    bool spawnWorker();
    // The thread of `self` ends; `lock` holds m_mutex and is let go.
    void leave(std::unique_lock<std::mutex> &lock, WorkerList::iterator self);
    // A connection arrived while a "refuse" rule is on: it is reset, and the first thread to find
    // the rule on closes the listening socket and opens it again once no such rule is on. False when
    // no such rule is on and the connection is to be served.
    bool refusedByAFault(const Accepted &accepted);
    // The caller holds m_mutex. A listening socket on the server's address and port;
    // std::runtime_error when it cannot be had.
    asio::ip::tcp::acceptor openAcceptor();
    std::string localAddressOf(TcpConnection::Handle handle) const;
    void wakeAcceptors();

    const std::string m_listenAddress;
    // Written only by start(), read from any thread.
    std::atomic<std::uint16_t> m_port;
    const ConnectionHandler m_handler;
    MainThreadHandoff &m_handoff;
    const ConnectionLimits m_limits;

    asio::io_context m_io;
    std::optional<asio::ip::tcp::acceptor> m_acceptor; // bound while active
    // Its handle, for the accepting threads. While a fault refuses connections the socket is closed
    // and opened again: m_refusing (under m_mutex) says so, and m_inAccept counts the threads that
    // may use the handle in accept() meanwhile, which that waits for before it closes the socket.
    std::atomic<TcpConnection::Handle> m_listening{};
    std::atomic<bool> m_refusing = false;
    std::atomic<std::size_t> m_inAccept = 0;
    std::condition_variable m_acceptorChanged; // with m_mutex: the refusal ended, or a stop began
    bool m_active = false;
    FaultPlan *m_faults = nullptr;
    LogSink m_log;
    std::function<void(const std::string &peer, const std::string &line)> m_faultObserver;

    mutable std::mutex m_mutex; // guards everything below, and m_stopping's changes
    std::atomic<bool> m_stopping = false;
    WorkerList m_workers;
    std::size_t m_accepting = 0; // threads that wait for a connection, or will at once
    std::size_t m_open = 0; // connections being served
    struct AddressShare {
        std::size_t open = 0;
        bool told = false; // a refusal was logged since the address last held half its share or less
    };
    std::unordered_map<std::uint32_t, AddressShare> m_perAddress; // addresses with open connections
    bool m_fullTold = false; // a refusal was logged since the server was last half full or less
    // The last thread that ended; the next one to end joins it, stop() joins the last.
    std::thread m_retired;
};

} // namespace kelvara::sim
