/*
 * Drives a ConformanceMonitor directly with addresses and explicit time points, without any
 * sockets, and reads back what it found. Each test feeds it a sequence of events: served requests,
 * connections, registrations, fetched lists, answered PINGs, patient updates, notifications,
 * forgotten clients and clears. It then compares the JSON report, or the text summary, against
 * expected findings. The findings helper flattens a client's report entry into "severity rule
 * count" strings. The expected vectors list findings in rule-name order across severities, so
 * these comparisons rely on the report keeping that order.
 */
#include "conformance/ConformanceMonitor.h"

#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;
using Clock = ConformanceMonitor::Clock;

// A fixed point fifty 365-day years after the clock's epoch; every test adds offsets to it, so the
// rate windows see exact, repeatable gaps rather than the time the test happens to run.
const Clock::time_point kStart = Clock::time_point(std::chrono::hours(24 * 365 * 50));

// The rules that `address` was found to break, as "severity rule count".
std::vector<std::string> findings(const ConformanceMonitor &monitor, const std::string &address)
{
    std::vector<std::string> result;
    const JsonValue report = monitor.report();
    const JsonValue &clients = *report.find("clients");
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // An address absent from the report yields an empty result, the same as a listed client
        // with no findings, so "empty" checks cover both.
        if (clients.at(i).find("address")->text() != address) {
            continue;
        }
        const JsonValue &list = *clients.at(i).find("findings");
        for (std::size_t j = 0; j < list.size(); ++j) {
            // The count member is read back as its text, so a count of 2 becomes "... 2" in the
            // joined string.
            result.push_back(list.at(j).find("severity")->text() + " " + list.at(j).find("rule")->text() + " "
                + list.at(j).find("count")->text());
        }
    }
    return result;
}

// More addresses than the monitor watches: it stays at its limit, quiet clients make room, and
// clients with findings stay in the report.
TEST(ConformanceMonitor, WatchesABoundedNumberOfAddresses)
{
    ConformanceMonitor monitor;
    const auto address = [](std::size_t i) {
        return "10." + std::to_string(i >> 16 & 255) + "." + std::to_string(i >> 8 & 255) + "."
            + std::to_string(i & 255);
    };
    // Gives address(0) a finding before the flood, so it is the one client the limit must not push
    // out.
    monitor.served(address(0), "", RequestVerdict::InvalidJson, "junk", kStart);
    // Every later client only connects and registers, which leaves no finding, so these are the
    // quiet clients the monitor may drop; the bound is checked after each step, not just at the
    // end.
    for (std::size_t i = 1; i < 3 * ConformanceMonitor::kMaxClients; ++i) {
        monitor.connected(address(i), kStart);
        monitor.registered(address(i), 5000, kStart);
        EXPECT_LE(monitor.clientCount(), ConformanceMonitor::kMaxClients);
    }
    EXPECT_EQ(monitor.clientCount(), ConformanceMonitor::kMaxClients);
    EXPECT_FALSE(findings(monitor, address(0)).empty()) << "a client with a finding stays";
    const JsonValue report = monitor.report();
    const JsonValue &clients = *report.find("clients");
    ASSERT_EQ(clients.size(), ConformanceMonitor::kMaxClients);
    // The newest address is still listed, and it is listed last.
    EXPECT_EQ(clients.at(clients.size() - 1).find("address")->text(), address(3 * ConformanceMonitor::kMaxClients - 1));
}

TEST(ConformanceMonitor, RefusedRequestsAreErrorsWithTheirExample)
{
    ConformanceMonitor monitor;
    monitor.served("127.0.0.1", "", RequestVerdict::InvalidJson, "{\"type\":\r\n", kStart);
    monitor.served("127.0.0.1", "", RequestVerdict::InvalidJson, "x", kStart + 1s);
    // A lower-case type name is not a known type, so it is refused as unknown rather than as
    // invalid JSON.
    monitor.served("127.0.0.1", "", RequestVerdict::UnknownType, R"({"type":"ping"})", kStart);
    monitor.served("127.0.0.1", "GETSTATE", RequestVerdict::NotRegistered, R"({"type":"GETSTATE"})", kStart);
    monitor.served(
        "127.0.0.1", "REGISTER", RequestVerdict::MalformedMember, R"({"type":"REGISTER","port":"x"})", kStart);
    // An answered request leaves nothing, so this address has no findings at all.
    monitor.served("127.0.0.2", "GETSTATE", RequestVerdict::Answered, R"({"type":"GETSTATE"})", kStart);
    // An unfinished request is reported under split-request.
    monitor.served("127.0.0.3", "", RequestVerdict::Unfinished, R"({"type":"PI)", kStart);
    EXPECT_EQ(findings(monitor, "127.0.0.1"),
        (std::vector<std::string>{
            "error invalid-request 2", "error malformed-member 1", "error not-registered 1", "error unknown-type 1" }));
    EXPECT_TRUE(findings(monitor, "127.0.0.2").empty());
    EXPECT_EQ(findings(monitor, "127.0.0.3"), std::vector<std::string>{ "error split-request 1" });
    EXPECT_EQ(monitor.count(ConformanceMonitor::Severity::Error), 5u);

    const std::string report = toCompactText(monitor.report());
    // rfind with position 0 tests that the text starts with the prefix; an address that never
    // registered shows an empty registrations array.
    EXPECT_EQ(
        report.rfind(R"({"errors":5,"warnings":0,"hints":0,"clients":[{"address":"127.0.0.1","registrations":[],)", 0),
        0u)
        << report;
    EXPECT_NE(report.find(R"("rule":"invalid-request","severity":"error","count":2,"first":")"), std::string::npos);
    EXPECT_NE(report.find(R"("example":"{\"type\":",)"), std::string::npos)
        << "the first example, without its line end";
}

TEST(ConformanceMonitor, PingMoreThanFiveTimesASecondIsAWarning)
{
    ConformanceMonitor monitor;
    // PINGs at 0, 190, 380, 570 and 760 ms: five within one second is the most allowed.
    for (int i = 0; i < 5; ++i) {
        monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart + i * 190ms);
    }
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty()) << "five within a second are fine";
    // At 1000 ms the PING from 0 ms no longer counts, since it is a full second old, so the window
    // still holds five.
    monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart + 1000ms);
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty()) << "the first has left the second";
    // At 1050 ms the window holds the PINGs from 190 to 1050 ms, six in all, which is the first
    // excess; the next one at 1060 ms makes the count 2.
    monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart + 1050ms);
    monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart + 1060ms);
    EXPECT_EQ(findings(monitor, "127.0.0.1"), std::vector<std::string>{ "warning ping-rate 2" });
}

TEST(ConformanceMonitor, ConnectionsFasterThanNeededAreAHint)
{
    ConformanceMonitor monitor;
    for (int i = 0; i < 12; ++i) {
        monitor.connected("127.0.0.1", kStart + i * 50ms);
        monitor.connected("127.0.0.2", kStart + i * 100ms);
    }
    EXPECT_EQ(findings(monitor, "127.0.0.1"), std::vector<std::string>{ "hint connection-rate 2" });
    EXPECT_TRUE(findings(monitor, "127.0.0.2").empty());
}

// A fetch is for nothing only when the client had the list and knew its hash (from the PING before
// that fetch), a PING since told it that hash again, and the list is still that list. Steps: "P:h" a PING answered with
// hash h, "F:h" a list with hash h sent.
TEST(ConformanceMonitor, FetchingAnUnchangedListIsAHint)
{
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        std::vector<std::string> expected;
    };
    // In "the last PING counts", the client fetched A after learning A, and its latest PING said A
    // again, so the A fetched next is flagged; the earlier P:B in between does not clear that.
    const std::vector<Case> cases = {
        { "a PING gave the hash of the list fetched before", { "P:A", "F:A", "P:A", "F:A" },
            { "hint unchanged-fetch 1" } },
        { "a fetch before any PING: the client cannot know its list's hash", { "F:A", "P:A", "F:A" }, {} },
        { "the list changed between the PING and the fetch", { "P:A", "F:B", "P:B", "F:B" }, {} },
        { "once the client knows the changed list's hash", { "P:A", "F:B", "P:B", "F:B", "P:B", "F:B" },
            { "hint unchanged-fetch 1" } },
        { "each fetch after a PING with the same hash", { "P:A", "F:A", "P:A", "F:A", "P:A", "F:A" },
            { "hint unchanged-fetch 2" } },
        { "the first fetch, after a PING", { "P:A", "F:A" }, {} },
        { "the list changed and the client was told so", { "P:A", "F:A", "P:B", "F:B" }, {} },
        { "a notification between, no PING since the fetch", { "P:A", "F:A", "F:B" }, {} },
        { "the list changed after the PING", { "F:A", "P:A", "F:B" }, {} },
        { "the last PING counts", { "P:A", "F:A", "P:B", "P:A", "F:A" }, { "hint unchanged-fetch 1" } },
        { "the PING before the previous fetch does not count", { "P:A", "F:A", "F:A" }, {} },
        { "a client that never pings fetches to learn", { "F:A", "F:A", "F:A" }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh monitor per case, so one case's fetch and PING history cannot affect the next.
        ConformanceMonitor monitor;
        for (const std::string &step : c.steps) {
            // substr(2) drops the "P:" or "F:" prefix and passes the hash alone; every fetch uses
            // the same time because timing plays no part in this rule.
            if (step[0] == 'P') {
                monitor.pingAnswered("127.0.0.1", step.substr(2));
            } else {
                monitor.listSent("127.0.0.1", step.substr(2), kStart);
            }
        }
        EXPECT_EQ(findings(monitor, "127.0.0.1"), c.expected);
    }
}

// A client is judged only by what it could know. After the device forgot its registration (a
// restart), the first refusal as unregistered is how it learns so; a fetch after it registered again
// starts afresh.
TEST(ConformanceMonitor, AForgottenClientLearnsFromItsFirstRefusal)
{
    ConformanceMonitor monitor;
    const std::string refused = R"({"type":"PING"})";
    monitor.registered("127.0.0.1", 5000, kStart);
    // The client has the list and has been told its hash, so without the forget below, a later
    // fetch of the same list would count as unchanged.
    monitor.listSent("127.0.0.1", "A", kStart);
    monitor.pingAnswered("127.0.0.1", "A");
    monitor.forgotten("127.0.0.1", 5000);
    // The first refusal after a forget is how the client learns it is no longer registered, so it
    // is not held against it.
    monitor.served("127.0.0.1", "PING", RequestVerdict::NotRegistered, refused, kStart);
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty()) << "the refusal that told the client";
    monitor.registered("127.0.0.1", 5000, kStart);
    // Registering again starts the fetch history afresh, so this fetch of "A" leaves no hint.
    monitor.listSent("127.0.0.1", "A", kStart);
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty()) << "the fetch after registering again";

    // Refusals after the one that told it, and those of a client the device never forgot, count.
    monitor.forgotten("127.0.0.1", 5000);
    monitor.served("127.0.0.1", "PING", RequestVerdict::NotRegistered, refused, kStart);
    // Only the first of these two refusals is excused, which gives the count of 1.
    monitor.served("127.0.0.1", "PING", RequestVerdict::NotRegistered, refused, kStart);
    EXPECT_EQ(findings(monitor, "127.0.0.1"), std::vector<std::string>{ "error not-registered 1" });
    // An address the device never forgot has no excuse, so even its first refusal counts.
    monitor.served("127.0.0.2", "PING", RequestVerdict::NotRegistered, refused, kStart);
    EXPECT_EQ(findings(monitor, "127.0.0.2"), std::vector<std::string>{ "error not-registered 1" });
    // A registration after being forgotten is no duplicate.
    monitor.registered("127.0.0.1", 5000, kStart);
    // The list is unchanged, so re-registering after a forget added no duplicate-registration.
    EXPECT_EQ(findings(monitor, "127.0.0.1"), std::vector<std::string>{ "error not-registered 1" });
}

// The report and its summary carry, with each finding, how to fix the client and where its rule is
// explained; the totals are counted in words that fit them.
TEST(ConformanceMonitor, EachFindingCarriesItsFixAndItsLink)
{
    ConformanceMonitor monitor;
    monitor.served("127.0.0.1", "", RequestVerdict::RepeatedMember, R"({"type":"PING","type":"STOP"})", kStart);
    // Both indexes are 0 because this monitor holds one client with one finding.
    const JsonValue finding = monitor.report().find("clients")->at(0).find("findings")->at(0);
    EXPECT_EQ(finding.find("rule")->text(), "repeated-member");
    EXPECT_EQ(finding.find("fix")->text(),
        "Name each member once in every object: build requests with a JSON library from an object or a map rather "
        "than by joining texts.");
    // The link is the document path with the rule id as its anchor.
    EXPECT_EQ(finding.find("doc")->text(), "docs/conformance.md#repeated-member");
    const std::string summary = monitor.summary();
    // The totals line uses the singular for one ("1 error") and the plural for zero ("0
    // warnings").
    EXPECT_EQ(summary.rfind("Conformance: 1 error, 0 warnings, 0 hints\n", 0), 0u) << summary;
    // In the summary the fix follows on its own line, indented four spaces, and ends with "See"
    // and the rule's link.
    EXPECT_NE(summary.find("\n    Fix: Name each member once in every object: build requests with a JSON library "
                           "from an object or a map rather than by joining texts. See "
                           "docs/conformance.md#repeated-member\n"),
        std::string::npos)
        << summary;
}

JsonValue object(std::initializer_list<std::pair<const char *, const char *>> members)
{
    // Adds the pairs in the order given; the "named last wins" case passes the same name twice
    // through here.
    JsonValue value = JsonValue::object();
    for (const auto &[name, text] : members) {
        value.add(name, JsonValue::string(text));
    }
    return value;
}

// An update that names a state or card the device does not know (taken as the default), or sends
// back "?" where the stored text has a character that a reply could not carry.
TEST(ConformanceMonitor, UpdatesThatLoseWhatTheClientMeantAreWarnings)
{
    struct Case {
        const char *name;
        // The cases build it from three objects: what the client sent, the patient as stored
        // before, and what the device took.
        PatientChange change;
        std::vector<std::string> expected;
    };
    const JsonValue stored = object({ { "lastName", "Dvořáková" }, { "state", "InQueue" }, { "cardInfo", "None" } });
    const std::vector<Case> cases = {
        { "known values",
            { object({ { "state", "Cleared" }, { "cardInfo", "Insurance" } }), stored,
                object({ { "state", "Cleared" }, { "cardInfo", "Insurance" } }) },
            {} },
        { "an unknown state", { object({ { "state", "Waiting" } }), stored, object({ { "state", "InQueue" } }) },
            { "warning unknown-value 1" } },
        { "an unknown card and an empty state",
            { object({ { "cardInfo", "Gold" }, { "state", "" } }), stored,
                object({ { "state", "InQueue" }, { "cardInfo", "None" } }) },
            { "warning unknown-value 2" } },
        { "a known state named last wins",
            { object({ { "state", "Waiting" }, { "state", "Added" } }), stored, object({ { "state", "Added" } }) },
            {} },
        { "the text of a reply sent back", { object({ { "lastName", "Dvo??kov?" } }), stored, stored },
            { "warning ascii-round-trip 1" } },
        { "one character beyond the plane is two",
            { object({ { "lastName", "Eva ??" } }), object({ { "lastName", "Eva \U0001F600" } }), stored },
            { "warning ascii-round-trip 1" } },
        { "the text in full", { object({ { "lastName", "Dvořáková" } }), stored, stored }, {} },
        { "a question mark that was one",
            { object({ { "visitReason", "Kdy?" } }), object({ { "visitReason", "Kdy?" } }), stored }, {} },
        { "another text of another length", { object({ { "lastName", "Dvo?" } }), stored, stored }, {} },
        { "a text the patient did not have", { object({ { "title", "?" } }), stored, stored }, {} },
    };
    // Each case again gets a monitor of its own.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConformanceMonitor monitor;
        monitor.patientUpdated("127.0.0.1", c.change, kStart);
        EXPECT_EQ(findings(monitor, "127.0.0.1"), c.expected);
    }

    ConformanceMonitor monitor;
    // One update that breaks both rules gives one warning per rule, each with an example in the
    // report.
    monitor.patientUpdated("127.0.0.1",
        { object({ { "lastName", "Dvo??kov?" }, { "state", "Waiting" } }), stored, object({ { "state", "InQueue" } }) },
        kStart);
    const std::string report = toCompactText(monitor.report());
    // The ascii-round-trip example quotes the sent text next to the stored text it replaced.
    EXPECT_NE(
        report.find(R"("example":"lastName \"Dvo??kov?\" where the stored text was \"Dvořáková\"")"), std::string::npos)
        << report;
    EXPECT_NE(report.find(R"("example":"state \"Waiting\" was taken as \"InQueue\"")"), std::string::npos) << report;
    EXPECT_EQ(report.rfind(R"({"errors":0,"warnings":2,"hints":0,)", 0), 0u) << report;
}

TEST(ConformanceMonitor, RegistrationsDuplicatedAndListenersThatFail)
{
    ConformanceMonitor monitor;
    monitor.registered("127.0.0.1", 5000, kStart);
    monitor.registered("127.0.0.1", 6000, kStart);
    monitor.unregistered("127.0.0.1", 6000);
    monitor.registered("127.0.0.1", 6000, kStart);
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty()) << "registered again after unregistering";
    // Unregistering 6000 and registering it again was no duplicate, but 5000 is still standing, so
    // this one is.
    monitor.registered("127.0.0.1", 5000, kStart);

    // Each failing verdict gives a rule of its own: Refused, NoAccept, NotReading and OtherFailure
    // give listener-refused, listener-no-accept, listener-not-reading and listener-failed;
    // Delivered gives none.
    monitor.notified("127.0.0.1", 5000, ListenerVerdict::Delivered, "", kStart);
    monitor.notified("127.0.0.1", 6000, ListenerVerdict::Refused, "Connection refused", kStart);
    monitor.notified("127.0.0.1", 6000, ListenerVerdict::NoAccept, "no connection within 1000 ms", kStart);
    monitor.notified("127.0.0.1", 6000, ListenerVerdict::NotReading, "not taken within 3000 ms", kStart);
    monitor.notified("127.0.0.1", 5000, ListenerVerdict::OtherFailure, "Broken pipe", kStart);
    monitor.notified("127.0.0.1", 5000, ListenerVerdict::Delivered, "", kStart);
    EXPECT_EQ(findings(monitor, "127.0.0.1"),
        (std::vector<std::string>{ "warning duplicate-registration 1", "error listener-failed 1",
            "error listener-no-accept 1", "error listener-not-reading 1", "error listener-refused 1",
            "warning stale-registration 2" }));
    const JsonValue report = monitor.report();
    EXPECT_EQ(
        toCompactText(*report.find("clients")->at(0).find("registrations")), R"(["127.0.0.1:5000","127.0.0.1:6000"])");
    // Each summary line names the client, severity, rule and count, then one example: the listener
    // and its failure text.
    EXPECT_NE(monitor.summary().find("127.0.0.1: error listener-refused (1x), e.g. 127.0.0.1:6000: Connection refused"),
        std::string::npos)
        << monitor.summary();
    // Four listener rules and two warning rules; each rule counts once, whatever its count.
    EXPECT_EQ(monitor.summary().rfind("Conformance: 4 errors, 2 warnings, 0 hints\n", 0), 0u);
}

// A clear empties the report for the next test: findings, rates and fetch history go, clients
// without a standing registration too; the standing registrations stay known, so a duplicate is
// still found, and what was let go is counted for the end of the run.
TEST(ConformanceMonitor, AClearStartsTheReportAgainAndCountsWhatItLetGo)
{
    ConformanceMonitor monitor;
    monitor.registered("127.0.0.1", 5000, kStart);
    // Registering the same port twice gives the warning that the clear should count as let go.
    monitor.registered("127.0.0.1", 5000, kStart);
    monitor.served("127.0.0.2", "GETSTATE", RequestVerdict::NotRegistered, R"({"type":"GETSTATE"})", kStart);
    monitor.listSent("127.0.0.1", "A", kStart);
    monitor.pingAnswered("127.0.0.1", "A");
    // Five PINGs at one instant stay within the limit; a sixth would be flagged if these survived
    // the clear.
    for (int i = 0; i < 5; ++i) {
        monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart);
    }
    // Read before the clear, so the test can see that clear raises it.
    const std::uint64_t revision = monitor.revision();

    monitor.clear();
    EXPECT_GT(monitor.revision(), revision) << "views look again";
    EXPECT_EQ(toCompactText(monitor.report()),
        R"({"errors":0,"warnings":0,"hints":0,"clients":[{"address":"127.0.0.1","registrations":["127.0.0.1:5000"],)"
        R"("findings":[]}]})");
    // One error (not-registered) and one warning (duplicate-registration) were let go; there were
    // no hints to let go.
    EXPECT_EQ(monitor.cleared(ConformanceMonitor::Severity::Error), 1u);
    EXPECT_EQ(monitor.cleared(ConformanceMonitor::Severity::Warning), 1u);
    EXPECT_EQ(monitor.cleared(ConformanceMonitor::Severity::Hint), 0u);
    EXPECT_NE(monitor.summary().find("Findings that resets cleared during the run: errors 1, warnings 1, hints 0\n"),
        std::string::npos)
        << monitor.summary();

    // The PINGs of before count no more for the rate, nor the fetch of before for an unchanged one.
    monitor.served("127.0.0.1", "PING", RequestVerdict::Answered, "{}", kStart);
    monitor.listSent("127.0.0.1", "A", kStart);
    EXPECT_TRUE(findings(monitor, "127.0.0.1").empty());
    // The clear kept registration 5000, so registering it again is still a duplicate.
    monitor.registered("127.0.0.1", 5000, kStart);
    EXPECT_EQ(findings(monitor, "127.0.0.1"), std::vector<std::string>{ "warning duplicate-registration 1" });
}

} // namespace

} // namespace kelvara::sim
