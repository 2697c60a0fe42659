/*
 * Holds the fault rules that are in force and decides, for each reply, discovery answer,
 * notification or new connection, whether a rule fires and what fault it makes. Every read and
 * change of the entries happens under m_mutex, and the change listener is called after the lock is
 * released. Each entry records when it was added, which starts its "after" and "lasting" window,
 * and how many faults it has made, which its "next" limit counts against. The place methods return
 * early when the plan is empty, and only the first open, matching rule fires. faultLogLine then
 * turns a made fault into its log text from the kind's template.
 */
#include "faults/FaultPlan.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace kelvara::sim {

std::string faultLogLine(const InjectedFault &fault, const std::string &subject)
{
    // A fault whose place and kind have no description logs just the subject.
    std::string line = "Fault injected: " + fault.ruleId + ": ";
    const FaultKindDescription *kind = faultKindDescription(fault.place, fault.kind);
    if (kind == nullptr) {
        return line + subject;
    }
    // The text is read once, so that a value which holds braces stays as it is.
    const std::string_view text = kind->logLine;
    // Walks the template from brace to brace. For example, "{bytes} random bytes instead of
    // {subject}" with bytes 16 and subject "the PING reply" gives "16 random bytes instead of the
    // PING reply". An opening brace with no closing one copies the rest as it stands.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            line += text.substr(at);
            break;
        }
        line += text.substr(at, open - at);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (name == "subject") {
            line += subject;
        } else if (name == "delay") {
            line += std::to_string(fault.delay.count());
        } else {
            const auto parameter = std::find_if(kind->parameters.begin(), kind->parameters.end(),
                [&](const FaultParameter &candidate) { return name == candidate.name; });
            // A name that the kind does not have stays as written, for its test to see.
            if (parameter == kind->parameters.end()) {
                line += text.substr(open, close + 1 - open);
            } else {
                // A text parameter is copied as written; a number one is printed through
                // faultParameterNumber, which for delayMs gives the least of its range.
                line += parameter->words != nullptr ? fault.*parameter->words
                                                    : std::to_string(faultParameterNumber(*parameter, fault));
            }
        }
        at = close + 1;
    }
    return line;
}

FaultPlan::FaultPlan(std::uint64_t randomStart)
    : m_random(randomStart)
{
}

void FaultPlan::setChangeListener(std::function<void()> listener)
{
    m_changeListener = std::move(listener);
}

// The listener runs with no lock of the plan held.
void FaultPlan::changed() const
{
    if (m_changeListener) {
        m_changeListener();
    }
}

std::vector<FaultRule> FaultPlan::add(std::vector<FaultRule> rules, Clock::time_point now)
{
    {
        std::lock_guard lock(m_mutex);
        addLocked(rules, now);
    }
    changed();
    // The rules come back with the ids they were given, including those generated for rules that
    // had none.
    return rules;
}

void FaultPlan::addLocked(std::vector<FaultRule> &rules, Clock::time_point now)
{
    // Holds the ids of the existing rules and of this list, so that a repeat is found within the
    // list as well as against the plan.
    std::set<std::string> ids;
    for (const Entry &entry : m_entries) {
        ids.insert(entry.rule.id);
    }
    // The ids that the rules bring are checked first, so that a rule without one never takes an id
    // that a later rule of the same list names.
    for (const FaultRule &rule : rules) {
        if (!rule.id.empty() && !ids.insert(rule.id).second) {
            // The throw comes before any entry is added or any id is generated, so a refused list
            // leaves the plan unchanged.
            throw FaultRuleError("a rule with the id \"" + rule.id + "\" exists already");
        }
    }
    for (FaultRule &rule : rules) {
        // Skips ids already in use. With "fault-1" taken and m_nextId at 1, a rule without an id
        // becomes "fault-2".
        while (rule.id.empty()) {
            const std::string free = "fault-" + std::to_string(m_nextId++);
            if (ids.insert(free).second) {
                rule.id = free;
            }
        }
    }
    for (const FaultRule &rule : rules) {
        m_entries.push_back({ rule, now, 0 });
    }
    m_ruleCount = m_entries.size();
}

bool FaultPlan::remove(const std::string &id)
{
    std::size_t removed = 0;
    {
        std::lock_guard lock(m_mutex);
        // Ids are unique, so at most one entry goes; the listener is told only if one did.
        removed = std::erase_if(m_entries, [&](const Entry &entry) { return entry.rule.id == id; });
        m_ruleCount = m_entries.size();
    }
    if (removed > 0) {
        changed();
    }
    return removed > 0;
}

void FaultPlan::clear()
{
    {
        std::lock_guard lock(m_mutex);
        // m_nextId is kept here, so ids generated after a clear do not reuse earlier numbers; only
        // reset() starts them at 1 again.
        m_entries.clear();
        m_ruleCount = 0;
    }
    changed();
}

std::vector<FaultRule> FaultPlan::reset(
    std::vector<FaultRule> rules, std::optional<std::uint64_t> randomStart, Clock::time_point now)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_ruleCount = 0;
        m_nextId = 1;
        // Without a new seed the generator goes on from where it was, so the draws after the reset
        // differ from a fresh start.
        if (randomStart) {
            m_random.seed(*randomStart);
        }
        addLocked(rules, now);
    }
    changed();
    return rules;
}

std::vector<FaultPlan::RuleCount> FaultPlan::rules() const
{
    std::lock_guard lock(m_mutex);
    std::vector<RuleCount> rules;
    rules.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        rules.push_back({ entry.rule, entry.injected });
    }
    return rules;
}

JsonValue FaultPlan::list() const
{
    std::lock_guard lock(m_mutex);
    JsonValue rules = JsonValue::array();
    for (const Entry &entry : m_entries) {
        JsonValue rule = faultRuleJson(entry.rule);
        // The count of faults this rule has made so far.
        rule.add("injected", JsonValue::number(std::to_string(entry.injected)));
        rules.append(std::move(rule));
    }
    return rules;
}

bool FaultPlan::open(const Entry &entry, Clock::time_point now) const
{
    // A rule opens `after` from when it was added, closes once it has made `next` faults, and
    // closes `lasting` after it opened. For example, after 2 s and lasting 5 s is open from 2 s to
    // 7 s.
    const auto from = entry.added + entry.rule.after;
    if (now < from || (entry.rule.next && entry.injected >= *entry.rule.next)) {
        return false;
    }
    return !entry.rule.lasting || now < from + *entry.rule.lasting;
}

InjectedFault FaultPlan::make(Entry &entry)
{
    const FaultRule &rule = entry.rule;
    InjectedFault fault;
    fault.place = rule.where;
    fault.kind = rule.what;
    fault.ruleId = rule.id;
    // Copies the rule's parameter values into the fault's FaultParameters part.
    static_cast<FaultParameters &>(fault) = rule;
    if (rule.what == FaultKind::Delay) {
        // Both ends are included; a rule whose least and most are equal always gets that delay.
        std::uniform_int_distribution<std::int64_t> range(rule.delayMin.count(), rule.delayMax.count());
        fault.delay = std::chrono::milliseconds(range(m_random));
    }
    if (rule.what == FaultKind::Garbage) {
        std::uniform_int_distribution<int> byte(0, 255);
        fault.garbage.resize(rule.bytes);
        for (char &c : fault.garbage) {
            c = static_cast<char>(byte(m_random));
        }
    }
    // Counted here, under the caller's lock, so the `next` limit in open() sees every fault made.
    ++entry.injected;
    return fault;
}

std::optional<InjectedFault> FaultPlan::decide(
    FaultPlace place, Clock::time_point now, const std::function<bool(const FaultRule &)> &matches)
{
    if (empty()) {
        return std::nullopt;
    }
    std::optional<InjectedFault> fault;
    {
        std::lock_guard lock(m_mutex);
        for (Entry &entry : m_entries) {
            const FaultRule &rule = entry.rule;
            // Refuse rules are left to refusesConnections, since they act on connections and not
            // on single messages.
            if (rule.where != place || rule.what == FaultKind::Refuse || !open(entry, now) || !matches(rule)) {
                continue;
            }
            // A rule with a probability fires only when the draw falls below it. A rule that
            // misses its draw lets a later rule be tried for the same message.
            if (rule.probability && std::uniform_real_distribution<double>(0.0, 1.0)(m_random) >= *rule.probability) {
                continue;
            }
            fault = make(entry);
            break;
        }
    }
    if (fault) {
        changed();
    }
    return fault;
}

std::optional<InjectedFault> FaultPlan::forReply(TMessageType type, const std::string &peer, Clock::time_point now)
{
    if (empty()) {
        return std::nullopt;
    }
    const std::string_view name = messageTypeName(type);
    return decide(FaultPlace::Tcp, now, [&](const FaultRule &rule) {
        // An empty list of types or of clients matches every type or every peer.
        const bool typeMatches
            = rule.types.empty() || std::find(rule.types.begin(), rule.types.end(), name) != rule.types.end();
        const bool clientMatches
            = rule.clients.empty() || std::find(rule.clients.begin(), rule.clients.end(), peer) != rule.clients.end();
        return typeMatches && clientMatches;
    });
}

std::optional<InjectedFault> FaultPlan::forDiscovery(Clock::time_point now)
{
    return decide(FaultPlace::Discovery, now, [](const FaultRule &) { return true; });
}

std::optional<InjectedFault> FaultPlan::forNotification(
    const std::string &ip, std::uint16_t port, Clock::time_point now)
{
    if (empty()) {
        return std::nullopt;
    }
    const std::string withPort = ip + ":" + std::to_string(port);
    return decide(FaultPlace::Notification, now, [&](const FaultRule &rule) {
        // A client entry matches the address alone or the address with this port.
        return rule.clients.empty()
            || std::any_of(rule.clients.begin(), rule.clients.end(),
                [&](const std::string &client) { return client == ip || client == withPort; });
    });
}

bool FaultPlan::refusesConnections(std::optional<InjectedFault> &starting, Clock::time_point now)
{
    if (empty()) {
        return false;
    }
    bool refusing = false;
    bool made = false;
    {
        std::lock_guard lock(m_mutex);
        for (Entry &entry : m_entries) {
            if (entry.rule.what != FaultKind::Refuse) {
                continue;
            }
            const auto from = entry.added + entry.rule.after;
            // Only the time window is checked: `next` and `probability` do not apply to a refuse
            // rule.
            if (now >= from && (!entry.rule.lasting || now < from + *entry.rule.lasting)) {
                // A fault is made only the first time the rule is found refusing, so `starting` is
                // set and logged once per rule while later connections are simply refused.
                if (entry.injected == 0) {
                    starting = make(entry);
                    made = true;
                }
                refusing = true;
                break;
            }
        }
    }
    if (made) {
        changed();
    }
    return refusing;
}

} // namespace kelvara::sim
