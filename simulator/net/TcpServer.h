#pragma once

#include "net/TcpConnection.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kelvara::sim {

class FaultPlan;
class MainThreadHandoff;

// A TCP server with one listener thread that accepts and one thread per accepted connection.
//
// A thread whose connection ended waits for the next one instead of ending (at most
// kMaxIdleWorkers of them wait): starting and joining a thread costs more than serving a short
// request, and most clients of a device open a connection per request.
//
// At most `maxConnections` connections are served at once: past that, a new connection is accepted
// and closed at once, without reaching the handler, so that silent clients cannot take every
// descriptor or thread of the process. A connection that sends nothing is held for as long as the
// peer keeps it open; once connections end, new ones are served again.
//
// Thread contract: Start(), Stop() and the destructor run on the main thread of `handoff`. The
// connection handler runs on the connection's own thread and may wait for the main thread (to log):
// Stop() keeps draining the hand-off while it waits for the connection threads, so it never waits
// for ever. The handler must not let an exception escape; one that does ends only its connection.
class TcpServer
{
public:
    using ConnectionHandler = std::function<void(TcpConnection &)>;

    // Binds `listenAddress` (IPv4, dotted decimal; empty: every address) and `port` (0: one that the
    // system picks at the first start and every later start binds again, see Port()).
    // `maxConnections` is at least 1.
    TcpServer(std::string listenAddress, std::uint16_t port, ConnectionHandler handler, MainThreadHandoff &handoff,
        std::size_t maxConnections = defaultMaxConnections());

    // What the process's descriptor limit leaves after the program's own reserve
    // (DescriptorLimit.h), bounded by a sane number of threads. Read when called: raise the limit
    // first (RaiseDescriptorLimit).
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

    bool isActive() const { return m_listener.joinable(); }

    // Lets `faults` (which outlives the server; null: none) make the server refuse connections for a
    // while, each such fault written to `log`. Set while stopped.
    void setFaultPlan(FaultPlan *faults, std::function<void(const std::string &)> log);

    // The port that the server binds: as given, until a start picks one for 0; from then on that one.
    // Any thread.
    std::uint16_t port() const { return m_port; }

    // Connections being served or waiting for a thread; any thread.
    std::size_t openConnections() const;

    std::size_t maxConnections() const { return m_maxConnections; }

private:
    struct Worker {
        std::shared_ptr<TcpConnection> connection; // the one being served; null while waiting
        std::thread thread;
        bool finished = false;
    };

    // A listening socket on the server's address and port; std::runtime_error when it cannot be had.
    asio::ip::tcp::acceptor openAcceptor();
    void listen();
    // While a "refuse" rule is on, `arrived` is reset and the listening socket closed, so that
    // connections are refused; false when no such rule is on, and `arrived` is to be served.
    bool refusedWhileARuleIsOn(asio::ip::tcp::socket &arrived);
    void hand(asio::ip::tcp::socket socket);
    bool full() const;
    void work(std::list<Worker>::iterator worker);
    std::shared_ptr<TcpConnection> nextConnection(std::list<Worker>::iterator worker);
    void joinFinishedWorkers();
    void wakeListener();

    const std::string m_listenAddress;
    // Written only by Start(), read from any thread.
    std::atomic<std::uint16_t> m_port;
    const ConnectionHandler m_handler;
    MainThreadHandoff &m_handoff;
    const std::size_t m_maxConnections;

    asio::io_context m_io;
    // Used by the listener thread while active; closed and opened again by it while a fault refuses
    // connections, which m_acceptorMutex guards against Stop()'s wake-up.
    std::optional<asio::ip::tcp::acceptor> m_acceptor;
    std::mutex m_acceptorMutex;
    std::atomic<bool> m_stopping = false;
    std::thread m_listener;
    FaultPlan *m_faults = nullptr;
    std::function<void(const std::string &)> m_faultLog;

    mutable std::mutex m_mutex; // guards m_workers, m_waiting, m_idle, m_open and m_stopping's wake-up
    std::condition_variable m_connectionWaiting; // idle workers: a connection waits, or the server stops
    std::list<Worker> m_workers;
    std::deque<std::shared_ptr<TcpConnection>> m_waiting; // handed to idle workers, not taken yet
    std::size_t m_idle = 0; // workers waiting for a connection
    std::size_t m_open = 0; // connections accepted and not ended
};

} // namespace kelvara::sim
