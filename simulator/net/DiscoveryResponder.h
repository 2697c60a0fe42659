#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

class FaultPlan;
class MainThreadHandoff;

// One datagram that the responder read, and what became of it, for whoever records the wire.
struct DiscoveryDatagram {
    std::string address; // the sender's
    std::uint16_t port = 0;
    std::string_view datagram;
    std::chrono::system_clock::time_point received;
    std::optional<std::string> answer; // none: no answer was sent
    std::chrono::system_clock::time_point answered; // when the answer went, or was given up
    std::string fault; // the log line of the fault that changed or dropped the answer; empty: none
};

// Answers discovery datagrams on a UDP port while it is started. A listener thread receives the
// datagrams and hands each one to the main thread, waiting there while UDPServerRead builds the
// answer; the listener then sends the answer from the responder's socket to the datagram's source
// address and port. Datagrams are thus answered one at a time, in arrival order.
//
// Thread contract: construct, start(), stop() and destroy on the main thread of `handoff`. The
// identifier and the address function are used on the main thread only.
class DiscoveryResponder
{
public:
    // Listens on `listenAddress` (IPv4, dotted decimal; empty: every address) and `port` (0: one that
    // the system picks at the first start and every later start binds again, see port()).
    // `localIPv4Address` is asked anew for every discovery request.
    DiscoveryResponder(std::string listenAddress, std::uint16_t port, MainThreadHandoff &handoff, std::string myId,
        std::function<std::string()> localIPv4Address);
    ~DiscoveryResponder();

    DiscoveryResponder(const DiscoveryResponder &) = delete;
    DiscoveryResponder &operator=(const DiscoveryResponder &) = delete;

    // Binds without address reuse, so that a second responder on the same port fails,
    // and starts listening. Throws std::runtime_error naming the port when the port cannot be bound
    // (also a port picked at an earlier start). Does nothing when already started.
    void start();

    // Closes the socket and joins the listener; keeps serving the hand-off meanwhile, because the
    // listener may be waiting for the main thread. Does nothing when stopped.
    void stop();

    bool isActive() const { return m_session != nullptr; }

    // Lets `faults` (which outlives the responder) drop, delay or double answers, each fault written
    // to `log`. Set while stopped.
    void setFaultPlan(FaultPlan *faults, std::function<void(const std::string &)> log);

    // Tells `observer` of every datagram it answers or leaves unanswered (not of one longer than the
    // responder reads), on the listener thread once its answer went; it must be quick. Set while
    // stopped.
    void setDatagramObserver(std::function<void(const DiscoveryDatagram &)> observer);

    // The port that the responder binds: as given, until a start picks one for 0; from then on that
    // one. Any thread.
    std::uint16_t port() const { return m_port; }

private:
    struct Session;

    void receiveNext(Session &session);
    void answer(Session &session, std::size_t length);

    const std::string m_listenAddress;
    std::atomic<std::uint16_t> m_port; // written only by start()
    MainThreadHandoff &m_handoff;
    const std::string m_myId;
    const std::function<std::string()> m_localIPv4Address;
    std::unique_ptr<Session> m_session; // present while started
    FaultPlan *m_faults = nullptr;
    std::function<void(const std::string &)> m_faultLog;
    std::function<void(const DiscoveryDatagram &)> m_observer;
};

} // namespace kelvara::sim
