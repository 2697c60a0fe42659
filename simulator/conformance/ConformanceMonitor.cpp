/*
 * Records, per client address, findings against the protocol's rules from the events the device
 * reports: connections, served requests, PING hashes, list fetches, patient updates, registrations
 * and notifications. An event method takes the lock, finds or makes the client through clientAt
 * and hands any finding to add, which keeps one entry per rule with a count, first and last time
 * and a shortened example. Registration counts and notification failures are kept by
 * "address:port" apart from the clients, so dropping a client has to erase its entries there by
 * prefix. report, findings and summary read the same state in first-seen order; clear keeps only
 * clients with standing registrations.
 */
#include "conformance/ConformanceMonitor.h"

#include "conformance/ConformanceRules.h"

#include <algorithm>

#include "common/JournalTime.h"
#include "common/Utf8.h"

#include <chrono>
#include <utility>

namespace kelvara::sim {

namespace {

// An example is kept to this many bytes.
constexpr std::size_t kExampleLength = 200;

// Cuts the text to kExampleLength bytes, drops the line ends left at its end, and adds "..." only
// when the whole text was longer: a 250-byte request becomes its first 200 bytes and "...", while
// a 20-byte one ending in CR LF stays as 18 bytes.
std::string excerpt(std::string_view text)
{
    std::string kept(text.substr(0, kExampleLength));
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) {
        kept.pop_back();
    }
    return text.size() > kExampleLength ? kept + "..." : kept;
}

// The key shared by client.registrations, m_registrationCount and m_failuresInARow: address A and
// port 4000 give "A:4000".
std::string registration(const std::string &address, std::int32_t port)
{
    return address + ":" + std::to_string(port);
}

// The last member called `name`: the one that an object with several takes in the end.
const JsonValue *lastMember(const JsonValue &object, std::string_view name)
{
    // Every member is scanned without stopping at a match, so a later one overwrites an earlier
    // one; nullptr when no member has the name.
    const JsonValue *found = nullptr;
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (object.nameAt(i) == name) {
            found = &object.at(i);
        }
    }
    return found;
}

// The UTF-16 code units of `utf8` as the reply encoding counts them: a character outside the Basic
// Multilingual Plane takes two (both beyond 7-bit ASCII).
std::u32string replyUnits(std::string_view utf8)
{
    std::u32string units;
    for (const char32_t c : decodeUtf8Lenient(utf8)) {
        units.push_back(c);
        if (c > 0xFFFF) {
            units.push_back(c);
        }
    }
    return units;
}

// Whether `sent` is `stored` as a reply carried it: as long, in reply units, with "?" in a place
// where `stored` has a character beyond 7-bit ASCII.
bool lostCharacters(std::string_view sent, std::string_view stored)
{
    const std::u32string sentUnits = replyUnits(sent);
    const std::u32string storedUnits = replyUnits(stored);
    // Texts of different lengths in reply units never count, even with "?" where the stored text
    // had a non-ASCII character.
    if (sentUnits.size() != storedUnits.size()) {
        return false;
    }
    for (std::size_t i = 0; i < sentUnits.size(); ++i) {
        if (sentUnits[i] == U'?' && storedUnits[i] > 0x7F) {
            return true;
        }
    }
    return false;
}

// Milliseconds since the clock's epoch, the form localTimeText takes in report.
std::int64_t ms(ConformanceMonitor::Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Keeps the times of the last second in `times` and gives how many there are with `at`.
std::size_t withinASecond(
    std::deque<ConformanceMonitor::Clock::time_point> &times, ConformanceMonitor::Clock::time_point at)
{
    // The new time is pushed first, so the count includes it; entries one second old or more are
    // then dropped from the front. With times 0 s, 0.4 s and a new 1.0 s, the 0 s entry is exactly
    // a second old and goes, giving 2.
    times.push_back(at);
    while (!times.empty() && at - times.front() >= std::chrono::seconds(1)) {
        times.pop_front();
    }
    return times.size();
}

// "1 error", "2 errors".
std::string counted(std::size_t count, const char *one, const char *many)
{
    // A count of 0 takes the plural: "0 errors".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How to fix the client, as plain text.
std::string fixOf(const std::string &rule)
{
    // An id the rule table does not hold gives an empty fix.
    const ConformanceRule *explained = findConformanceRule(rule);
    return explained == nullptr ? std::string() : plainText(explained->fix);
}

} // namespace

const char *ConformanceMonitor::severityName(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Hint:
        return "hint";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

ConformanceMonitor::Client &ConformanceMonitor::clientAt(const std::string &address)
{
    // The limit is checked only for an address not yet watched, so a watched client is never
    // turned away.
    if (const auto known = m_clients.find(address); known != m_clients.end()) {
        return known->second;
    }
    // When the limit is reached and every watched client has a finding, the event goes to
    // m_unwatched, emptied each time, so nothing piles up there and nothing of it is reported.
    if (m_clients.size() >= kMaxClients && !forgetAClientWithoutFindings()) {
        m_unwatched = Client();
        return m_unwatched;
    }
    // m_order records first-seen order, which report, findings and summary follow and which
    // eviction uses to pick the earliest client.
    m_order.push_back(address);
    return m_clients[address];
}

bool ConformanceMonitor::forgetAClientWithoutFindings()
{
    // The earliest-seen client whose findings are empty; one with findings is never dropped.
    const auto quiet = std::find_if(m_order.begin(), m_order.end(),
        [this](const std::string &address) { return m_clients.at(address).findings.empty(); });
    if (quiet == m_order.end()) {
        return false;
    }
    // The ":" keeps the address whole, so erasing "A:" leaves the entries of an address that
    // merely begins with A, such as "AB:4000".
    const std::string prefix = *quiet + ":";
    for (auto *counts : { &m_registrationCount, &m_failuresInARow }) {
        // Keys sharing the prefix sit together in the ordered map from lower_bound onward, so the
        // loop ends at the first key without it.
        auto entry = counts->lower_bound(prefix);
        while (entry != counts->end() && entry->first.starts_with(prefix)) {
            entry = counts->erase(entry);
        }
    }
    // The map entry is erased through *quiet before m_order.erase, which would leave quiet
    // dangling.
    m_clients.erase(*quiet);
    m_order.erase(quiet);
    return true;
}

std::size_t ConformanceMonitor::clientCount() const
{
    std::lock_guard lock(m_mutex);
    return m_clients.size();
}

void ConformanceMonitor::add(
    Client &client, const char *rule, Severity severity, std::string_view example, Clock::time_point at)
{
    // try_emplace leaves an existing finding as it is: severity, first time and example come from
    // the first occurrence only, and each later one raises the count and moves the last time.
    auto [finding, added] = client.findings.try_emplace(rule);
    if (added) {
        finding->second.severity = severity;
        finding->second.first = at;
        finding->second.example = excerpt(example);
    }
    ++finding->second.count;
    finding->second.last = at;
    // Findings on m_unwatched move no revision, since no view shows them.
    if (&client != &m_unwatched) {
        m_revision.fetch_add(1, std::memory_order_relaxed);
    }
}

void ConformanceMonitor::connected(const std::string &address, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    const std::size_t recent = withinASecond(client.connections, at);
    // Strictly more than kMaxConnectionsPerSecond: with 10 the eleventh connection within a second
    // makes the hint, and each further one within the window raises its count.
    if (recent > static_cast<std::size_t>(kMaxConnectionsPerSecond)) {
        add(client, "connection-rate", Severity::Hint, std::to_string(recent) + " connections within a second", at);
    }
}

void ConformanceMonitor::served(const std::string &address, std::string_view type, RequestVerdict verdict,
    std::string_view request, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    // A client learns that the device forgot it only from a refusal: the first is no mistake.
    const bool learnsItWasForgotten = verdict == RequestVerdict::NotRegistered && m_forgotten.erase(address) != 0;
    if (verdict != RequestVerdict::Answered && !learnsItWasForgotten) {
        add(client, requestVerdictName(verdict), Severity::Error, request, at);
    }
    // PING rate is counted whatever the verdict, refused PING requests included.
    if (type == "PING") {
        const std::size_t recent = withinASecond(client.pings, at);
        if (recent > static_cast<std::size_t>(kMaxPingsPerSecond)) {
            add(client, "ping-rate", Severity::Warning, std::to_string(recent) + " PING requests within a second", at);
        }
    }
}

void ConformanceMonitor::pingAnswered(const std::string &address, const std::string &hash)
{
    std::lock_guard lock(m_mutex);
    // Overwritten at each PING, so only the last PING since the fetch is compared.
    clientAt(address).toldSinceFetch = hash;
}

void ConformanceMonitor::listSent(const std::string &address, const std::string &hash, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    // Only a fetch that brought nothing new after the client was told so: it had the list and knew
    // its hash (the PING before that fetch gave it), a PING since gave that hash again, and the list
    // is still the same. A list that changed between a PING and the fetch has a hash the client
    // cannot know until the next PING, so its next fetch is no mistake.
    if (client.fetchedHash && client.fetchedHashKnown && client.toldSinceFetch == client.fetchedHash
        && hash == *client.fetchedHash) {
        add(client, "unchanged-fetch", Severity::Hint,
            "GETPATIENTS after PING gave the hash of the list fetched before, " + hash, at);
    }
    // Known only when the last PING before this fetch gave this very hash. PING H1 then fetch H1
    // makes it known; PING H1 again then fetch H1 is the hint. If the list became H2 between PING
    // and fetch, it is not known, and the next PING H2 with fetch H2 draws nothing.
    client.fetchedHashKnown = client.toldSinceFetch == hash;
    client.fetchedHash = hash;
    // Cleared so that a fetch with no PING since, such as one after a notification, cannot match.
    client.toldSinceFetch.reset();
}

void ConformanceMonitor::patientUpdated(const std::string &address, const PatientChange &change, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    for (const char *name : { "state", "cardInfo" }) {
        // The sent value is compared with what the patient holds after the change; a differing
        // text means the device took something else, such as its default.
        const JsonValue *sent = lastMember(change.sent, name);
        const JsonValue *taken = change.after.find(name);
        if (sent != nullptr && taken != nullptr && sent->text() != taken->text()) {
            add(client, "unknown-value", Severity::Warning,
                std::string(name) + " \"" + sent->text() + "\" was taken as \"" + taken->text() + "\"", at);
        }
    }
    // Each sent text is compared with the value before the change, since after it the stored text
    // is already the one with "?".
    for (std::size_t i = 0; i < change.sent.size(); ++i) {
        const std::string &name = change.sent.nameAt(i);
        const JsonValue &sent = change.sent.at(i);
        const JsonValue *stored = change.before.find(name);
        if (sent.isString() && stored != nullptr && stored->isString() && lostCharacters(sent.text(), stored->text())) {
            add(client, "ascii-round-trip", Severity::Warning,
                name + " \"" + sent.text() + "\" where the stored text was \"" + stored->text() + "\"", at);
        }
    }
}

void ConformanceMonitor::registered(const std::string &address, std::int32_t port, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    const std::string entry = registration(address, port);
    client.registrations.insert(entry);
    // A registration starts afresh: the client has no list yet, and its first fetch is never one
    // for nothing.
    m_forgotten.erase(address);
    // Clearing the fetch state makes the first fetch after a registration never count as
    // unchanged.
    client.fetchedHash.reset();
    client.fetchedHashKnown = false;
    client.toldSinceFetch.reset();
    // The count is per entry across all clients: the first REGISTER makes 1, the second makes 2
    // and the warning "registered 2 times".
    if (++m_registrationCount[entry] > 1) {
        add(client, "duplicate-registration", Severity::Warning,
            entry + " registered " + std::to_string(m_registrationCount[entry]) + " times", at);
    }
    // A fresh registration starts its run of notification failures at zero.
    m_failuresInARow[entry] = 0;
}

void ConformanceMonitor::unregistered(const std::string &address, std::int32_t port)
{
    std::lock_guard lock(m_mutex);
    const std::string entry = registration(address, port);
    // The entry is erased once its count reaches zero, so clear's contains() sees only
    // registrations still standing; an unknown entry leaves the counts as they are.
    if (auto count = m_registrationCount.find(entry); count != m_registrationCount.end() && --count->second <= 0) {
        m_registrationCount.erase(count);
    }
    m_failuresInARow.erase(entry);
}

void ConformanceMonitor::forgotten(const std::string &address, std::int32_t port)
{
    // unregistered takes and releases the lock itself; std::mutex is not recursive, so it is
    // called before this method locks.
    unregistered(address, port);
    std::lock_guard lock(m_mutex);
    m_forgotten.insert(address);
}

void ConformanceMonitor::notified(const std::string &address, std::int32_t port, ListenerVerdict verdict,
    std::string_view detail, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    const std::string entry = registration(address, port);
    const std::string example = entry + ": " + std::string(detail);
    if (verdict == ListenerVerdict::Delivered) {
        // A delivery ends a run of failures and makes no finding.
        m_failuresInARow[entry] = 0;
        return;
    }
    add(client, listenerVerdictName(verdict), Severity::Error, example, at);
    // With kStaleAfterFailures 2, the second failure in a row adds the warning, and each further
    // one raises its count; every failure also adds its error.
    if (++m_failuresInARow[entry] >= kStaleAfterFailures) {
        add(client, "stale-registration", Severity::Warning,
            entry + " failed " + std::to_string(m_failuresInARow[entry])
                + " notifications in a row and is still registered",
            at);
    }
}

void ConformanceMonitor::clear()
{
    {
        // Each finding is counted into m_cleared by severity before the clients are replaced, so
        // cleared() keeps what goes.
        std::lock_guard lock(m_mutex);
        std::vector<std::string> order;
        std::map<std::string, Client> clients;
        for (const auto &[address, client] : m_clients) {
            for (const auto &[rule, finding] : client.findings) {
                ++m_cleared[static_cast<std::size_t>(finding.severity)];
            }
        }
        for (const std::string &address : m_order) {
            Client fresh;
            for (const std::string &entry : m_clients.at(address).registrations) {
                // Only registrations still counted survive; a client left with none is dropped and
                // comes back as new on its next event. m_registrationCount and m_forgotten are
                // left alone.
                if (m_registrationCount.contains(entry)) {
                    fresh.registrations.insert(entry);
                }
            }
            if (!fresh.registrations.empty()) {
                order.push_back(address);
                clients.emplace(address, std::move(fresh));
            }
        }
        m_order = std::move(order);
        m_clients = std::move(clients);
        // Failure runs restart at zero, but their entries stay with the registrations.
        for (auto &[entry, failures] : m_failuresInARow) {
            failures = 0;
        }
        m_unwatched = Client();
    }
    // Bumped after the lock is let go; the counter is atomic and needs no lock.
    m_revision.fetch_add(1, std::memory_order_relaxed);
}

JsonValue ConformanceMonitor::report() const
{
    std::lock_guard lock(m_mutex);
    JsonValue clients = JsonValue::array();
    // Indexed by the enumerators' order, Error 0, Warning 1, Hint 2, matching the "errors",
    // "warnings" and "hints" members below.
    std::size_t totals[3] = {};
    for (const std::string &address : m_order) {
        const Client &client = m_clients.at(address);
        JsonValue registrations = JsonValue::array();
        for (const std::string &entry : client.registrations) {
            registrations.append(JsonValue::string(entry));
        }
        JsonValue findings = JsonValue::array();
        for (const auto &[rule, finding] : client.findings) {
            totals[static_cast<int>(finding.severity)] += 1;
            JsonValue item = JsonValue::object();
            item.add("rule", JsonValue::string(rule))
                .add("severity", JsonValue::string(severityName(finding.severity)))
                .add("count", JsonValue::number(std::to_string(finding.count)))
                .add("first", JsonValue::string(localTimeText(ms(finding.first))))
                .add("last", JsonValue::string(localTimeText(ms(finding.last))))
                .add("example", JsonValue::string(finding.example))
                .add("fix", JsonValue::string(fixOf(rule)))
                .add("doc", JsonValue::string(conformanceRuleLink(rule)));
            findings.append(std::move(item));
        }
        JsonValue entry = JsonValue::object();
        entry.add("address", JsonValue::string(address))
            .add("registrations", std::move(registrations))
            .add("findings", std::move(findings));
        clients.append(std::move(entry));
    }
    JsonValue report = JsonValue::object();
    report.add("errors", JsonValue::number(std::to_string(totals[0])))
        .add("warnings", JsonValue::number(std::to_string(totals[1])))
        .add("hints", JsonValue::number(std::to_string(totals[2])))
        .add("clients", std::move(clients));
    return report;
}

std::vector<ConformanceMonitor::FindingView> ConformanceMonitor::findings() const
{
    std::lock_guard lock(m_mutex);
    std::vector<FindingView> views;
    for (const std::string &address : m_order) {
        for (const auto &[rule, finding] : m_clients.at(address).findings) {
            // Within a client, rules come in the map's order, sorted by id.
            views.push_back(
                { address, rule, finding.severity, finding.count, finding.first, finding.last, finding.example });
        }
    }
    return views;
}

std::vector<std::string> ConformanceMonitor::addressesWithError() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> addresses;
    for (const std::string &address : m_order) {
        const auto &findings = m_clients.at(address).findings;
        if (std::any_of(findings.begin(), findings.end(),
                [](const auto &finding) { return finding.second.severity == Severity::Error; })) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

std::size_t ConformanceMonitor::count(Severity severity) const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // Only watched clients are summed; m_unwatched is no part of m_clients.
    for (const auto &[address, client] : m_clients) {
        for (const auto &[rule, finding] : client.findings) {
            count += finding.severity == severity ? 1 : 0;
        }
    }
    return count;
}

std::size_t ConformanceMonitor::cleared(Severity severity) const
{
    std::lock_guard lock(m_mutex);
    return m_cleared[static_cast<std::size_t>(severity)];
}

std::string ConformanceMonitor::summary() const
{
    // count() takes the lock itself, so the three totals are taken before this method locks.
    std::string text = "Conformance: " + counted(count(Severity::Error), "error", "errors") + ", "
        + counted(count(Severity::Warning), "warning", "warnings") + ", "
        + counted(count(Severity::Hint), "hint", "hints") + "\n";
    std::lock_guard lock(m_mutex);
    for (const std::string &address : m_order) {
        for (const auto &[rule, finding] : m_clients.at(address).findings) {
            text += "  " + address + ": " + severityName(finding.severity) + " " + rule + " ("
                + std::to_string(finding.count) + "x), e.g. " + finding.example + "\n    Fix: " + fixOf(rule) + " See "
                + conformanceRuleLink(rule) + "\n";
        }
    }
    // The line on cleared findings appears only after a clear that let any go.
    if (m_cleared[0] + m_cleared[1] + m_cleared[2] > 0) {
        text += "Findings that resets cleared during the run: errors " + std::to_string(m_cleared[0]) + ", warnings "
            + std::to_string(m_cleared[1]) + ", hints " + std::to_string(m_cleared[2]) + "\n";
    }
    return text;
}

} // namespace kelvara::sim
