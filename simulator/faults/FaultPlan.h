#pragma once

#include "common/JsonValue.h"
#include "faults/FaultRule.h"
#include "protocol/MessageType.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvara::sim {

// A fault chosen for one event, with its rule's parameters.
struct InjectedFault : FaultParameters {
    FaultPlace place = FaultPlace::Tcp;
    FaultKind kind = FaultKind::Delay;
    std::string ruleId;
    std::chrono::milliseconds delay{ 0 }; // Delay: drawn for this event
    std::string garbage; // Garbage: the bytes drawn for this event
};

// The log line of an injected fault: "Fault injected: <rule id>: <what happened to `subject`>",
// `subject` being for instance "the reply to PING from 127.0.0.1".
std::string faultLogLine(const InjectedFault &fault, const std::string &subject);

// The fault injection rules of one device and the decisions they make. Rules are tried in the order
// they were added; the first whose conditions all hold for an event gives that event its fault.
// Chances and random delays come from one generator started once from a given number, so a run
// that starts from the same number and sees the same events makes the same faults.
//
// Time is an argument: a rule's windows ("afterMs", "forMs") count from the time it was added to
// the time of the event. Each decision also comes without one, for the steady clock's now, which it
// reads only when a rule is set.
//
// Thread contract: any thread. With no rule, a decision costs one atomic load.
class FaultPlan
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FaultPlan(std::uint64_t randomStart);

    // Adds rules, all or none, at `now`: an id already in use (or given twice) raises FaultRuleError.
    // A rule without an id gets the next free "fault-N". Gives the rules as stored.
    std::vector<FaultRule> add(std::vector<FaultRule> rules, Clock::time_point now = Clock::now());
    // Whether a rule had the id.
    bool remove(const std::string &id);
    void clear();
    // As a plan made anew with `randomStart` (none: the chances go on where they are) and given
    // `rules` at `now`: every rule and count goes, the numbering of "fault-N" starts again, then the
    // rules are added, all or none, as add() does.
    std::vector<FaultRule> reset(
        std::vector<FaultRule> rules, std::optional<std::uint64_t> randomStart, Clock::time_point now = Clock::now());

    // Every rule as JSON, with "injected": how many faults it has made so far.
    JsonValue list() const;

    // A rule as stored, with how many faults it has made so far.
    struct RuleCount {
        FaultRule rule;
        std::uint64_t injected = 0;
    };
    // Every rule, in the order they are tried.
    std::vector<RuleCount> rules() const;

    // Called after every change of the rules (added, removed, cleared) and after every fault made,
    // on the thread that made it, with no lock held. Set before the plan is used; it must be quick.
    void setChangeListener(std::function<void()> listener);

    bool empty() const { return m_ruleCount.load(std::memory_order_relaxed) == 0; }

    // The fault for the reply to a request of type `type` from `peer` at `now`, if any.
    std::optional<InjectedFault> forReply(TMessageType type, const std::string &peer, Clock::time_point now);
    std::optional<InjectedFault> forReply(TMessageType type, const std::string &peer)
    {
        return empty() ? std::nullopt : forReply(type, peer, Clock::now());
    }
    // The fault for a discovery answer at `now`, if any.
    std::optional<InjectedFault> forDiscovery(Clock::time_point now);
    std::optional<InjectedFault> forDiscovery() { return empty() ? std::nullopt : forDiscovery(Clock::now()); }
    // The fault for a notification to `ip`:`port` at `now`, if any.
    std::optional<InjectedFault> forNotification(const std::string &ip, std::uint16_t port, Clock::time_point now);
    std::optional<InjectedFault> forNotification(const std::string &ip, std::uint16_t port)
    {
        return empty() ? std::nullopt : forNotification(ip, port, Clock::now());
    }
    // Whether a "refuse" rule is on at `now`. When one comes on, its fault is given once, for the log.
    bool refusesConnections(std::optional<InjectedFault> &starting, Clock::time_point now);
    bool refusesConnections(std::optional<InjectedFault> &starting)
    {
        return !empty() && refusesConnections(starting, Clock::now());
    }

private:
    struct Entry {
        FaultRule rule;
        Clock::time_point added;
        std::uint64_t injected = 0;
    };

    bool open(const Entry &entry, Clock::time_point now) const;
    std::optional<InjectedFault> decide(
        FaultPlace place, Clock::time_point now, const std::function<bool(const FaultRule &)> &matches);
    InjectedFault make(Entry &entry);
    // Gives every rule of `rules` its id and stores them; the lock is held.
    void addLocked(std::vector<FaultRule> &rules, Clock::time_point now);
    void changed() const;

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::atomic<std::size_t> m_ruleCount = 0;
    std::uint64_t m_nextId = 1;
    std::mt19937_64 m_random;
    std::function<void()> m_changeListener;
};

} // namespace kelvara::sim
