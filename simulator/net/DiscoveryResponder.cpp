#include "net/DiscoveryResponder.h"

#include "faults/FaultPlan.h"
#include "net/MainThreadHandoff.h"
#include "net/UDPServerRead.h"

#include <asio.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace kelvara::sim {

namespace {

// A datagram longer than this gets no answer.
constexpr std::size_t kMaxDatagramSize = 8192;
// Room for any IPv4 UDP datagram, so that none is cut short and a long one can be told apart.
constexpr std::size_t kReceiveBufferSize = 65536;

} // namespace

// One start-to-stop run: the socket, its receive state and the listener thread. The socket and the
// buffers are touched only by the listener thread while it runs.
struct DiscoveryResponder::Session {
    asio::io_context io;
    asio::ip::udp::socket socket{ io };
    std::array<char, kReceiveBufferSize> buffer{};
    asio::ip::udp::endpoint sender;
    std::thread listener;
    std::atomic<bool> finished = false;
    std::mutex stopMutex;
    std::condition_variable stopped; // a stop ends a delayed answer
    bool stopping = false;
};

DiscoveryResponder::DiscoveryResponder(std::string listenAddress, std::uint16_t port, MainThreadHandoff &handoff,
    std::string myId, std::function<std::string()> localIPv4Address)
    : m_listenAddress(std::move(listenAddress))
    , m_port(port)
    , m_handoff(handoff)
    , m_myId(std::move(myId))
    , m_localIPv4Address(std::move(localIPv4Address))
{
}

DiscoveryResponder::~DiscoveryResponder()
{
    stop();
}

void DiscoveryResponder::start()
{
    if (m_session) {
        return;
    }
    auto session = std::make_unique<Session>();
    std::error_code error;
    session->socket.open(asio::ip::udp::v4(), error);
#ifndef _WIN32
    if (!error) {
        // A program that the process starts (the exam's client under test) must not hold the port
        // open: a restart could not bind it again.
        ::fcntl(session->socket.native_handle(), F_SETFD, FD_CLOEXEC);
    }
#endif
    if (!error) {
        // Reuse would let a second responder bind the same port on Linux.
        session->socket.set_option(asio::socket_base::reuse_address(false), error);
    }
    if (!error) {
        session->socket.set_option(asio::socket_base::broadcast(true), error);
    }
    asio::ip::address_v4 address = asio::ip::address_v4::any();
    if (!error && !m_listenAddress.empty()) {
        address = asio::ip::make_address_v4(m_listenAddress, error);
    }
    if (!error) {
        session->socket.bind(asio::ip::udp::endpoint(address, m_port), error);
    }
    if (error) {
        throw std::runtime_error("Cannot listen on UDP port " + std::to_string(m_port) + ": " + error.message());
    }
    // A port picked for 0 stays for later starts, so that the clients that know it find the device
    // after a restart.
    m_port = session->socket.local_endpoint().port();
    receiveNext(*session);
    Session *running = session.get();
    session->listener = std::thread([this, running] {
        running->io.run();
        running->finished = true;
        m_handoff.notify();
    });
    m_session = std::move(session);
}

void DiscoveryResponder::setFaultPlan(FaultPlan *faults, std::function<void(const std::string &)> log)
{
    m_faults = faults;
    m_faultLog = std::move(log);
}

void DiscoveryResponder::setDatagramObserver(std::function<void(const DiscoveryDatagram &)> observer)
{
    m_observer = std::move(observer);
}

void DiscoveryResponder::stop()
{
    if (!m_session) {
        return;
    }
    {
        std::lock_guard lock(m_session->stopMutex);
        m_session->stopping = true;
    }
    m_session->stopped.notify_all();
    m_session->io.stop();
    m_handoff.drainUntil([this] { return m_session->finished.load(); });
    m_session->listener.join();
    m_session.reset();
}

void DiscoveryResponder::receiveNext(Session &session)
{
    session.socket.async_receive_from(
        asio::buffer(session.buffer), session.sender, [this, &session](std::error_code error, std::size_t length) {
            if (error == asio::error::operation_aborted || !session.socket.is_open()) {
                return;
            }
            // Other receive errors (on some systems an earlier answer's unreachable port is reported
            // here) concern no datagram; the responder goes on listening.
            if (!error && length <= kMaxDatagramSize) {
                answer(session, length);
            }
            receiveNext(session);
        });
}

void DiscoveryResponder::answer(Session &session, std::size_t length)
{
    const std::string_view datagram(session.buffer.data(), length);
    DiscoveryDatagram told;
    told.received = std::chrono::system_clock::now();
    // Told on every way out below, once the answer went (or none did).
    struct Tell {
        const std::function<void(const DiscoveryDatagram &)> &observer;
        DiscoveryDatagram &told;
        const asio::ip::udp::endpoint &sender;
        ~Tell()
        {
            if (observer) {
                told.address = sender.address().to_string();
                told.port = sender.port();
                told.answered = std::chrono::system_clock::now();
                observer(told);
            }
        }
    } tell{ m_observer, told, session.sender };
    told.datagram = datagram;
    std::optional<std::string> reply;
    try {
        m_handoff.runAndWait([&] { reply = UDPServerRead(datagram, m_myId, m_localIPv4Address); });
    } catch (const std::exception &) {
        return; // an error in the handler is dropped; the next datagram is answered as usual
    }
    if (!reply) {
        return;
    }
    int copies = 1;
    if (const auto fault = m_faults != nullptr ? m_faults->forDiscovery() : std::nullopt) {
        told.fault = faultLogLine(*fault, "the discovery answer to " + session.sender.address().to_string());
        m_faultLog(told.fault);
        if (fault->kind == FaultKind::Drop) {
            return;
        }
        copies = fault->kind == FaultKind::Duplicate ? 2 : 1;
        if (fault->kind == FaultKind::Delay) {
            // The listener answers one datagram at a time, so later ones wait too, as behind a slow
            // device; a stop ends the wait.
            std::unique_lock lock(session.stopMutex);
            session.stopped.wait_for(lock, fault->delay, [&session] { return session.stopping; });
        }
    }
    for (int copy = 0; copy < copies; ++copy) {
        std::error_code ignored;
        session.socket.send_to(asio::buffer(*reply), session.sender, 0, ignored);
    }
    told.answer = std::move(reply);
}

} // namespace kelvara::sim
