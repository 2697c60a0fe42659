#pragma once

#include "common/JsonValue.h"
#include "faults/FaultKinds.h"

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

// A rule that cannot be used; the message says why.
class FaultRuleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One fault injection rule: where, what and when. Every condition given must hold for an event to
// match: its type and client, the time window, then the probability; a rule with "next" stops after
// that many faults.
struct FaultRule : FaultParameters {
    std::string id;
    FaultPlace where = FaultPlace::Tcp;
    FaultKind what = FaultKind::Delay;
    std::vector<std::string> types; // TCP: message type names; empty: every request
    std::vector<std::string> clients; // TCP: addresses; notifications: "ip" or "ip:port"; empty: all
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
