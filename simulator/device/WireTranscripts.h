#pragma once

#include "common/JsonValue.h"
#include "protocol/TrafficObserver.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The recent exchanges on the wire between the device and each client, by the address the client
// connects from: its requests with the replies the device wrote, its discovery datagrams with the
// answers, the notifications the device sent to its registrations, each side with its bytes and its
// time, the fault that a rule injected into each, and the faults that met no exchange (connections
// refused) as entries of their own. What a test, or a person reading the report, looks at to see
// who said what.
//
// Bounded, since a device runs for days: per client its newest exchanges within a count and a byte
// budget (the older ones are counted as dropped), each side kept to its first bytes with its full
// length, and at most a number of clients, a new one taking the place of the one quiet longest.
//
// Thread contract: any thread. The three steps of a request (received, served, replied) are told on
// the connection's thread, in turn; that thread ties them together.
class WireTranscripts
{
public:
    struct Limits {
        std::size_t clients = 64;
        std::size_t exchangesPerClient = 500;
        std::size_t bytesPerClient = std::size_t{ 512 } << 10;
        std::size_t bytesPerSide = 4096;
    };

    // One side's bytes: the first of them, and how many there were.
    struct Bytes {
        std::string kept;
        std::size_t size = 0;
    };

    struct Exchange {
        // A fault that changed an exchange is that exchange's `fault`; an entry of the kind Fault is
        // one that met no exchange (connections refused), so that the entries in their order show
        // when it took effect. The exchanges of the older kinds stay as they were for their readers.
        enum class Kind { Request, Notification, Discovery, Fault };
        std::uint64_t seq = 0; // across every client; never given twice
        Kind kind = Kind::Request;
        // A request or a datagram: when it was read; a notification: when its sending began; a
        // fault: when the device told of it.
        std::int64_t timeMs = 0;
        // A request or a datagram: the client's bytes; a notification: the device's message.
        Bytes sent;
        std::string fault; // the injected fault's log line; empty when none
        // A request.
        std::string type; // its message type; empty when it had none
        std::optional<RequestVerdict> verdict;
        // A request: the reply; a datagram: the answer (when it was sent).
        std::optional<std::int64_t> replyTimeMs;
        std::optional<Bytes> reply; // none: the device wrote no reply, or sent no answer
        // A notification: the registration's port; a datagram: the port it came from.
        std::int32_t port = 0;
        ListenerVerdict delivery = ListenerVerdict::Delivered;
        std::string detail; // the failure's reason
        std::int64_t doneTimeMs = 0; // when every registration was tried
    };

    struct Transcript {
        std::string address;
        std::uint64_t dropped = 0; // exchanges no longer kept
        std::vector<Exchange> exchanges; // oldest first
    };

    explicit WireTranscripts(Limits limits);
    WireTranscripts();

    WireTranscripts(const WireTranscripts &) = delete;
    WireTranscripts &operator=(const WireTranscripts &) = delete;

    // A request's bytes as the device read them from `address` (the whole receipt).
    void requestReceived(const std::string &address, std::string_view bytes);
    // What the request of this thread came to (only its first request counts).
    void requestServed(const std::string &address, std::string_view type, RequestVerdict verdict);
    // The reply the device wrote for the request of this thread, and the fault that changed it.
    void replyWritten(const std::string &address, std::string_view bytes, std::string fault);
    // A notification to the registration `address`:`port`.
    void notification(const std::string &address, std::int32_t port, std::string_view message, std::int64_t startMs,
        std::int64_t doneMs, ListenerVerdict delivery, std::string detail, std::string fault);
    // A discovery datagram from `address`:`port` read at `receivedMs`, and the answer the device sent
    // at `answerMs` (none: it sent none), with the fault that changed or dropped it.
    void discovery(const std::string &address, std::uint16_t port, std::string_view datagram, std::int64_t receivedMs,
        std::optional<std::string_view> answer, std::int64_t answerMs, std::string fault);
    // A fault that met `address` outside any exchange (connections refused), as its log line.
    void faultInjected(const std::string &address, std::string line);

    // Every client's transcript with the exchanges after `after`, in the order the clients came.
    std::vector<Transcript> all(std::uint64_t after = 0) const;
    // One client's; nothing for an address never seen (or forgotten).
    std::optional<Transcript> of(const std::string &address, std::uint64_t after = 0) const;

    // Forgets every exchange; sequence numbers go on.
    void clear();

private:
    struct Client {
        std::uint64_t arrival = 0; // when the client came, for the order of all()
        std::uint64_t lastSeq = 0; // its newest exchange, for the choice of whom to forget
        std::deque<Exchange> exchanges;
        std::size_t bytes = 0;
        std::uint64_t dropped = 0;
    };

    Bytes keep(std::string_view bytes) const;
    // The caller holds m_mutex.
    Client &clientAt(const std::string &address);
    Exchange *openExchange(const std::string &address);
    void append(Client &client, Exchange exchange);
    // The fault entry of an exchange's fault, told at `timeMs`; the caller holds m_mutex.
    void appendFault(Client &client, const std::string &line, std::int64_t timeMs);
    void account(Client &client, std::ptrdiff_t bytes);
    static std::size_t cost(const Exchange &exchange);

    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Client> m_clients;
    std::uint64_t m_nextSeq = 1;
    std::uint64_t m_arrivals = 0;
};

// The JSON form of a transcript, as the control API and the report give it:
// {"address","dropped","exchanges":[...]}, each exchange with its bytes as {"size","text"} (UTF-8
// text) or {"size","hex"}, "cut":true when only the first bytes were kept. The kinds "discovery" and
// "fault" came after "request" and "notification", whose members stay as they were.
JsonValue transcriptJson(const WireTranscripts::Transcript &transcript);

} // namespace kelvara::sim
