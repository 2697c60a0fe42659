#pragma once

#include "common/JsonValue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// Where a fault takes the place of the device's normal behaviour.
enum class FaultPlace { Tcp, Discovery, Notification };

// What the fault does instead.
enum class FaultKind {
    // TCP replies
    Delay, // the reply is written after a fixed or random time
    Close, // the connection closes without a reply
    Reset, // the connection is reset without a reply
    Garbage, // random bytes instead of the reply
    Truncate, // only the first K bytes of the reply
    Nok, // a refusal with the rule's message and code instead of the reply
    Dribble, // the reply a few bytes at a time
    Refuse, // connections are refused while the rule is on
    // discovery answers and notifications
    Drop, // nothing is sent
    Duplicate, // the answer is sent twice
    Twice, // the notification is sent on two connections
    Malformed, // a notification that is not JSON
};

// A rule that cannot be used; the message says why.
class FaultRuleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One fault injection rule: where, what and when. Every condition given must hold for an event to
// match: its type and client, the time window, then the probability; a rule with "next" stops after
// that many faults.
struct FaultRule {
    std::string id;
    FaultPlace where = FaultPlace::Tcp;
    FaultKind what = FaultKind::Delay;
    std::vector<std::string> types; // TCP: message type names; empty: every request
    std::vector<std::string> clients; // TCP: addresses; notifications: "ip" or "ip:port"; empty: all
    std::chrono::milliseconds delayMin{ 0 }; // Delay: the delay, or the range it is drawn from
    std::chrono::milliseconds delayMax{ 0 };
    std::size_t bytes = 0; // Truncate: bytes kept; Garbage: bytes sent
    std::string message; // Nok
    std::string code; // Nok
    std::size_t chunk = 1; // Dribble: bytes a piece
    std::chrono::milliseconds interval{ 50 }; // Dribble: between the pieces
    std::optional<std::uint64_t> next; // at most this many faults
    std::optional<double> probability; // the chance that a matching event gets the fault
    std::chrono::milliseconds after{ 0 }; // the rule is on from this long after it was added
    std::optional<std::chrono::milliseconds> lasting; // for this long; none: until it is removed
};

// The rule that `object` describes, every member checked: the members that its "where" and "what"
// do not use, unknown names, values of the wrong kind or out of range raise FaultRuleError.
FaultRule parseFaultRule(const JsonValue &object);

// The rule as JSON, in the form that parseFaultRule reads.
JsonValue faultRuleJson(const FaultRule &rule);

// Every place and kind that a rule may name, in the order the API lists them.
std::vector<std::pair<FaultPlace, FaultKind>> faultKinds();
// The members that a rule of `place` and `kind` may have, "id", "where" and "what" included; empty
// for a kind that the place does not know.
std::set<std::string> faultRuleMembers(FaultPlace place, FaultKind kind);

const char *faultPlaceName(FaultPlace place);
const char *faultKindName(FaultKind kind);

} // namespace kelvara::sim
