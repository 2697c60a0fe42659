#pragma once

#include "common/JsonValue.h"
#include "protocol/Response.h"
#include "protocol/TrafficObserver.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// Watches every client of the device, by address and by registration, and keeps findings against
// the protocol's expectations: for each client and rule a severity, a count, the first and last
// time and one example. The rules are documented in docs/conformance.md.
//
// Thread contract: any thread; every method holds the monitor's lock for its own short work only.
class ConformanceMonitor
{
public:
    enum class Severity { Error, Warning, Hint };
    using Clock = std::chrono::system_clock;

    // More PING requests than this within a second from one address draw a warning.
    static constexpr int kMaxPingsPerSecond = 5;
    // More connections than this within a second from one address draw a hint.
    static constexpr int kMaxConnectionsPerSecond = 10;
    // A registration whose notifications failed this many times in a row without an UNREGISTER.
    static constexpr int kStaleAfterFailures = 2;
    // Client addresses watched at most: far more than a practice's computers, few enough that a
    // flood of addresses (a scan, a test network) cannot grow the monitor for ever. A new address
    // beyond them takes the place of the earliest seen one with no finding; when every one has a
    // finding, the new address is not watched.
    static constexpr std::size_t kMaxClients = 4096;

    // The addresses watched now.
    std::size_t clientCount() const;

    // A new connection from `address`.
    void connected(const std::string &address, Clock::time_point at = Clock::now());
    // A request served: its type name (empty when it had none), what it came to, and its text (the
    // example kept for a finding).
    void served(const std::string &address, std::string_view type, RequestVerdict verdict, std::string_view request,
        Clock::time_point at = Clock::now());
    // The hash a PATIENTHASH reply carried to `address`, and the hash of the list that a PATIENTLIST
    // reply carried: told only of replies that reached the client whole, so that a fetch that a fault
    // broke is no fetch.
    void pingAnswered(const std::string &address, const std::string &hash);
    void listSent(const std::string &address, const std::string &hash, Clock::time_point at = Clock::now());
    // An UPDATEPATIENT from `address` that changed its patient.
    void patientUpdated(const std::string &address, const PatientChange &change, Clock::time_point at = Clock::now());
    // A REGISTER that added the entry `address`:`port`; UNREGISTER removing it.
    void registered(const std::string &address, std::int32_t port, Clock::time_point at = Clock::now());
    void unregistered(const std::string &address, std::int32_t port);
    // The device forgot the registration `address`:`port` by itself (a restart, or the operator
    // removed it): as unregistered(), and the address's next request that is refused as unregistered
    // is no finding, since that refusal is how its client learns of it.
    void forgotten(const std::string &address, std::int32_t port);
    // A notification to the registration `address`:`port`.
    void notified(const std::string &address, std::int32_t port, ListenerVerdict verdict, std::string_view detail,
        Clock::time_point at = Clock::now());

    // One finding as a view shows it.
    struct FindingView {
        std::string address;
        std::string rule;
        Severity severity = Severity::Error;
        std::uint64_t count = 0;
        Clock::time_point first;
        Clock::time_point last;
        std::string example;
    };
    // Every finding, per client (in the order they were first seen), then per rule.
    std::vector<FindingView> findings() const;
    // The addresses with at least one error, in the order they were first seen.
    std::vector<std::string> addressesWithError() const;
    // Grows by one at every change of a finding (a new one, or a count that went up), so that a
    // view can tell cheaply whether there is anything new to show.
    std::uint64_t revision() const { return m_revision.load(std::memory_order_relaxed); }

    // Empties the report, as if the device had just started: every finding, count and rate goes,
    // and so does every client without a registration that still stands. What the monitor knows of
    // the standing registrations stays, so that a duplicate of one is still found. The findings it
    // lets go are still counted in cleared(), so that the end of a run judges all of it.
    void clear();
    // The findings of `severity` that clear() let go since the monitor was made.
    std::size_t cleared(Severity severity) const;

    // The report, per client (in the order they were first seen), then per rule.
    JsonValue report() const;
    std::size_t count(Severity severity) const;
    // A few lines for a person: the totals and each client's findings, and what clear() let go.
    std::string summary() const;

    static const char *severityName(Severity severity);

private:
    struct Finding {
        Severity severity = Severity::Error;
        std::uint64_t count = 0;
        Clock::time_point first;
        Clock::time_point last;
        std::string example;
    };
    struct Client {
        std::set<std::string> registrations; // "ip:port", as registered
        std::map<std::string, Finding> findings; // by rule id
        std::deque<Clock::time_point> pings; // within the last second
        std::deque<Clock::time_point> connections;
        std::optional<std::string> fetchedHash; // the list of the last GETPATIENTS
        std::optional<std::string> toldSinceFetch; // the hash of the last PING since then
        // Whether the client could know the hash of that list: the last PING before the fetch gave
        // it (a client compares hashes and never computes them).
        bool fetchedHashKnown = false;
    };

    Client &clientAt(const std::string &address);
    bool forgetAClientWithoutFindings();
    void add(Client &client, const char *rule, Severity severity, std::string_view example, Clock::time_point at);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, Client> m_clients;
    std::map<std::string, int> m_failuresInARow; // by registration "ip:port"
    std::map<std::string, int> m_registrationCount; // entries per "ip:port"
    // Addresses whose registration the device forgot (a restart, a reset, a removal by hand) and that
    // have not learnt so yet. Kept apart from the findings, so that clearing the report keeps them.
    std::set<std::string> m_forgotten;
    std::atomic<std::uint64_t> m_revision = 0;
    std::array<std::size_t, 3> m_cleared{}; // by severity
    Client m_unwatched; // takes the events of addresses beyond kMaxClients; never reported
};

} // namespace kelvara::sim
