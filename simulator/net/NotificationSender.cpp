#include "net/NotificationSender.h"

#include "common/JsonWriter.h"
#include "net/DescriptorLimit.h"

#include <asio.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvara::sim {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 1000ms;
// Messages are small and fit the socket's buffers; this only ends a write to a client that stopped
// reading while its buffers were full.
constexpr auto kWriteTimeout = 3000ms;
// The send buffer of a notification's connection, fixed: left to grow by itself, it took up to 4 MiB
// on Linux, so that no message the device sends could ever show a listener that does not read. With
// it, a message larger than this and the listener's receive buffer together is seen not taken.
constexpr int kSendBufferBytes = 64 * 1024;

// Connections that one event's delivery opens at once at most: enough that dozens of unreachable
// entries cost about one connect time-out together instead of one each.
constexpr std::size_t kMaxConnectionsInFlight = 64;

// Descriptors of one delivery's own event loop (on Linux: epoll, its wake-up eventfd or pipe pair,
// a timerfd).
constexpr std::size_t kEventLoopDescriptors = 4;

static_assert(kEventLoopDescriptors + kMaxConnectionsInFlight <= kNotificationDescriptors,
    "one event's delivery must be able to have all its connections in flight");

// The descriptors that notifications hold, counted over the whole process: deliveries run on many
// threads at once (the main thread and every connection that sends an UPDATEPATIENT), and together
// they stay within what the program keeps for them, so that they never take the descriptors that
// the TCP server leaves free. A delivery waits here only while it holds none; those that hold some
// are under way and end within their time-outs, so nothing waits for ever.
class DescriptorBudget
{
public:
    static DescriptorBudget &instance()
    {
        static DescriptorBudget budget;
        return budget;
    }

    void take(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_free >= count; });
        m_free -= count;
    }

    bool tryTakeOne()
    {
        std::lock_guard lock(m_mutex);
        if (m_free == 0) {
            return false;
        }
        --m_free;
        return true;
    }

    void giveBack(std::size_t count)
    {
        std::lock_guard lock(m_mutex);
        m_free += count;
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_free = kNotificationDescriptors;
};

std::string describe(std::chrono::milliseconds limit)
{
    return std::to_string(limit.count()) + " ms";
}

std::uint16_t portOf(const ClientAddress &client)
{
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(client.port) & 0xFFFFu);
}

// One event's message on its way to every entry: each entry on a connection of its own, up to
// kMaxConnectionsInFlight of them at once, all driven by one event loop on the calling thread.
class EventDelivery
{
public:
    EventDelivery(const std::vector<ClientAddress> &clients, std::string text,
        const std::vector<std::optional<InjectedFault>> &faults)
        : m_clients(clients)
        , m_text(std::move(text))
        // Cut in the middle, the text is no JSON value at all.
        , m_malformed(m_text.substr(0, m_text.size() / 2))
        , m_faults(faults)
        , m_failures(clients.size())
        , m_verdicts(clients.size(), ListenerVerdict::Delivered)
        , m_connections(clients.size())
    {
        // The first connection's descriptor comes with the loop's, so that a delivery that has begun
        // always holds one to go on with.
        DescriptorBudget::instance().take(kEventLoopDescriptors + 1);
        m_held = kEventLoopDescriptors + 1;
        m_io.emplace(1);
    }

    ~EventDelivery()
    {
        m_connections.clear(); // before the loop that they belong to
        m_io.reset();
        DescriptorBudget::instance().giveBack(m_held);
    }

    EventDelivery(const EventDelivery &) = delete;
    EventDelivery &operator=(const EventDelivery &) = delete;

    // Tries every entry; returns once each has received the message or failed.
    DeliveryReport run()
    {
        for (;;) {
            while (m_next < m_clients.size() && m_inFlight < connectionDescriptors()) {
                start(m_next++);
            }
            while (m_next < m_clients.size() && m_inFlight < kMaxConnectionsInFlight
                && DescriptorBudget::instance().tryTakeOne()) {
                ++m_held;
                start(m_next++);
            }
            if (m_inFlight == 0) {
                if (m_next == m_clients.size()) {
                    break;
                }
                continue;
            }
            if (m_io->stopped()) {
                m_io->restart();
            }
            m_io->run_one();
            if (m_next == m_clients.size() && connectionDescriptors() > m_inFlight) {
                const std::size_t spare = connectionDescriptors() - m_inFlight;
                DescriptorBudget::instance().giveBack(spare);
                m_held -= spare;
            }
        }
        return report();
    }

private:
    struct Connection {
        explicit Connection(asio::io_context &io)
            : socket(io)
            , timer(io)
        {
        }

        tcp::socket socket;
        asio::steady_timer timer; // closes the socket when the step under way takes too long
        int step = 0; // a timer that fires for an earlier step is ignored
        bool timedOut = false;
        int sends = 1; // connections still to make: two when a fault sends the message twice
    };

    const InjectedFault *faultOf(std::size_t index) const
    {
        return index < m_faults.size() && m_faults[index] ? &*m_faults[index] : nullptr;
    }

    std::size_t connectionDescriptors() const { return m_held - kEventLoopDescriptors; }

    void start(std::size_t index)
    {
        const InjectedFault *fault = faultOf(index);
        if (fault != nullptr && fault->kind == FaultKind::Drop) {
            return; // the entry counts as served: the device chose not to send
        }
        m_connections[index] = std::make_unique<Connection>(*m_io);
        ++m_inFlight;
        Connection &connection = *m_connections[index];
        connection.sends = fault != nullptr && fault->kind == FaultKind::Twice ? 2 : 1;
        if (fault != nullptr && fault->kind == FaultKind::Delay) {
            connection.timer.expires_after(fault->delay);
            connection.timer.async_wait([this, index](std::error_code) { connect(index); });
            return;
        }
        connect(index);
    }

    void connect(std::size_t index)
    {
        std::error_code error;
        const asio::ip::address host = asio::ip::make_address(m_clients[index].ip, error);
        if (error) {
            finish(index, "not an IP address", ListenerVerdict::OtherFailure);
            return;
        }
        m_connections[index]->socket.async_connect(tcp::endpoint(host, portOf(m_clients[index])),
            [this, index](std::error_code result) { connected(index, result); });
        guard(index, kConnectTimeout);
    }

    void guard(std::size_t index, std::chrono::milliseconds limit)
    {
        Connection &connection = *m_connections[index];
        const int step = ++connection.step;
        connection.timer.expires_after(limit);
        connection.timer.async_wait([this, index, step](std::error_code result) {
            Connection &guarded = *m_connections[index];
            if (result || guarded.step != step) {
                return;
            }
            guarded.timedOut = true;
            std::error_code ignored;
            guarded.socket.close(ignored); // ends the step under way with an error
        });
    }

    void connected(std::size_t index, std::error_code result)
    {
        Connection &connection = *m_connections[index];
        connection.timer.cancel();
        if (result || connection.timedOut) {
            const ListenerVerdict verdict = connection.timedOut ? ListenerVerdict::NoAccept
                : result == asio::error::connection_refused     ? ListenerVerdict::Refused
                                                                : ListenerVerdict::OtherFailure;
            finish(index, connection.timedOut ? "no connection within " + describe(kConnectTimeout) : result.message(),
                verdict);
            return;
        }
        std::error_code ignored;
        connection.socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
        const InjectedFault *fault = faultOf(index);
        const std::string &text = fault != nullptr && fault->kind == FaultKind::Malformed ? m_malformed : m_text;
        asio::async_write(connection.socket, asio::buffer(text),
            [this, index](std::error_code result, std::size_t) { written(index, result); });
        guard(index, kWriteTimeout);
    }

    void written(std::size_t index, std::error_code result)
    {
        Connection &connection = *m_connections[index];
        connection.timer.cancel();
        if (result || connection.timedOut) {
            finish(index,
                connection.timedOut ? "the message was not taken within " + describe(kWriteTimeout) : result.message(),
                connection.timedOut ? ListenerVerdict::NotReading : ListenerVerdict::OtherFailure);
            return;
        }
        // Shutting down the send side ends the message with end-of-stream; a client that has gone away
        // by now may have lost it, so that counts as a failure too.
        std::error_code error;
        connection.socket.shutdown(tcp::socket::shutdown_send, error);
        if (!error && --connection.sends > 0) {
            std::error_code ignored;
            connection.socket.close(ignored);
            connection.socket = tcp::socket(*m_io);
            connect(index);
            return;
        }
        finish(
            index, error ? std::optional<std::string>(error.message()) : std::nullopt, ListenerVerdict::OtherFailure);
    }

    // Ends an entry's delivery: `failure` says why it failed, `verdict` what kind of failure it was.
    void finish(std::size_t index, std::optional<std::string> failure, ListenerVerdict verdict)
    {
        std::error_code ignored;
        m_connections[index]->socket.close(ignored);
        m_verdicts[index] = failure ? verdict : ListenerVerdict::Delivered;
        m_failures[index] = std::move(failure);
        --m_inFlight;
    }

    DeliveryReport report() const
    {
        DeliveryReport report;
        for (std::size_t i = 0; i < m_clients.size(); ++i) {
            report.outcomes.push_back({ m_clients[i], m_verdicts[i], m_failures[i].value_or(""), {} });
            if (m_failures[i]) {
                const std::string address = m_clients[i].ip + ":" + std::to_string(portOf(m_clients[i]));
                if (report.failed.empty()) {
                    report.firstFailure = "Cannot notify the client at " + address + ": " + *m_failures[i];
                }
                report.failed.push_back(address);
            }
        }
        return report;
    }

    const std::vector<ClientAddress> &m_clients;
    const std::string m_text;
    const std::string m_malformed;
    const std::vector<std::optional<InjectedFault>> &m_faults;
    std::vector<std::optional<std::string>> m_failures; // by entry
    std::vector<ListenerVerdict> m_verdicts; // by entry
    std::size_t m_held = 0; // descriptors taken from the budget: the loop's and one per connection
    std::size_t m_next = 0; // the next entry to start
    std::size_t m_inFlight = 0;
    std::optional<asio::io_context> m_io;
    std::vector<std::unique_ptr<Connection>> m_connections; // by entry, made when the entry starts
};

} // namespace

DeliveryReport SendToRegisteredClients(const std::vector<ClientAddress> &clients, const JsonValue &message,
    const std::vector<std::optional<InjectedFault>> &faults)
{
    if (clients.empty()) {
        return {};
    }
    EventDelivery delivery(clients, toCompactText(message), faults); // UTF-8 already
    return delivery.run();
}

} // namespace kelvara::sim
