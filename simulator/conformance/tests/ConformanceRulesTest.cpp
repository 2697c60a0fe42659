/*
 * Checks the conformance rules three ways. First, the rule tables in the conformance document must
 * match conformanceRules() row for row. Second, a ConformanceMonitor fed one of each kind of
 * client event must report exactly the rules that are explained, each with its explained severity.
 * Third, plainText must strip backticks and link syntax. The last test checks that
 * addressesWithError names only addresses with an error, each once, and that revision moves on a
 * new finding but not on a repeated ordinary answer.
 */
#include "conformance/ConformanceRules.h"

#include "common/JsonParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using Severity = ConformanceMonitor::Severity;

// One row of a document table: its four cells, plus the severity taken from the section heading
// above it rather than from the row.
struct DocumentRow {
    std::string id;
    Severity severity;
    std::string what;
    std::string why;
    std::string fix;
};

// The rows of the rule tables in docs/conformance.md, with the severity of the section they stand in.
std::vector<DocumentRow> documentRows()
{
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void; if the file does not open, getline fails at once, rows stays empty and the size check
    // in the first test fails.
    std::ifstream file(KELVARA_CONFORMANCE_DOC);
    EXPECT_TRUE(file) << KELVARA_CONFORMANCE_DOC;
    std::vector<DocumentRow> rows;
    // Empty before the first heading and under any "## " heading other than the three below, so
    // table rows there are skipped.
    std::optional<Severity> section;
    std::string line;
    // Each rule's cell carries an anchor of its id, which the report links to.
    const std::regex row(R"re(^\| <a id="([a-z-]+)"></a>`\1` \| (.*) \| (.*) \| (.*) \|$)re");
    while (std::getline(file, line)) {
        if (line.starts_with("## ")) {
            // For example, "## Warnings" sets Warning, while a heading such as "## Examples"
            // clears the section until the next known one.
            section = line == "## Errors" ? std::optional(Severity::Error)
                : line == "## Warnings"   ? std::optional(Severity::Warning)
                : line == "## Hints"      ? std::optional(Severity::Hint)
                                          : std::nullopt;
            // A heading line is never tried as a table row.
            continue;
        }
        std::smatch cells;
        // regex_match needs the whole line to match, so prose or table headers under a section
        // never become rows.
        if (section && std::regex_match(line, cells, row)) {
            // Each sub_match converts to std::string for the row's fields.
            rows.push_back({ cells[1], *section, cells[2], cells[3], cells[4] });
        }
    }
    return rows;
}

// The document's tables and the program's explanations are the same rules, in the same order, with
// the same severities and words.
TEST(ConformanceRules, TheDocumentShowsTheProgramsExplanations)
{
    const std::vector<DocumentRow> rows = documentRows();
    const auto rules = conformanceRules();
    // ASSERT so that the index loop below never runs past the shorter list.
    ASSERT_EQ(rows.size(), rules.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Names the row's id in any failure below, so a mismatch points to the rule.
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(rows[i].id, rules[i].id);
        EXPECT_EQ(rows[i].severity, rules[i].severity);
        EXPECT_EQ(rows[i].what, rules[i].what);
        EXPECT_EQ(rows[i].why, rules[i].why);
        EXPECT_EQ(rows[i].fix, rules[i].fix);
    }
}

// The text must be valid JSON: the result of parseJson is dereferenced without a check.
JsonValue parsed(const std::string &text)
{
    JsonParseError error;
    return *parseJson(text, error);
}

// Every rule that the monitor finds has an explanation of the severity that the monitor gives it,
// and every explanation belongs to a rule that the monitor finds.
TEST(ConformanceRules, EveryFindingOfTheMonitorIsExplained)
{
    ConformanceMonitor monitor;
    const auto at = ConformanceMonitor::Clock::now();
    const std::string peer = "127.0.0.1";
    // One request for each failing verdict, with no request type and a body of "x".
    for (const RequestVerdict verdict : { RequestVerdict::InvalidJson, RequestVerdict::Unfinished,
             RequestVerdict::TooLong, RequestVerdict::RepeatedMember, RequestVerdict::UnknownType,
             RequestVerdict::NotRegistered, RequestVerdict::MalformedMember }) {
        monitor.served(peer, "", verdict, "x", at);
    }
    // One more ping than kMaxPingsPerSecond, all at the same instant, so the count passes that
    // limit.
    for (int i = 0; i < ConformanceMonitor::kMaxPingsPerSecond + 1; ++i) {
        monitor.served(peer, "PING", RequestVerdict::Answered, "{}", at);
    }
    // One more connection than kMaxConnectionsPerSecond, all at the same instant.
    for (int i = 0; i < ConformanceMonitor::kMaxConnectionsPerSecond + 1; ++i) {
        monitor.connected(peer, at);
    }
    // The same address and port registered twice in a row.
    monitor.registered(peer, 5000, at);
    monitor.registered(peer, 5000, at);
    // Each listener failure verdict once, for the registered port.
    for (const ListenerVerdict verdict : { ListenerVerdict::Refused, ListenerVerdict::NoAccept,
             ListenerVerdict::NotReading, ListenerVerdict::OtherFailure }) {
        monitor.notified(peer, 5000, verdict, "failed", at);
    }
    // The same ping-then-list sequence for host "h1" twice.
    monitor.pingAnswered(peer, "h1");
    monitor.listSent(peer, "h1", at);
    monitor.pingAnswered(peer, "h1");
    monitor.listSent(peer, "h1", at);
    // Three patient snapshots whose state and lastName change from one to the next.
    monitor.patientUpdated(peer,
        { parsed(R"({"state":"Gone","lastName":"Dvo??kov?"})"), parsed(R"({"state":"InQueue","lastName":"Dvořáková"})"),
            parsed(R"({"state":"InQueue","lastName":"Dvo??kov?"})") },
        at);

    // Every finding must resolve through findConformanceRule; a null result ends the test at
    // ASSERT_NE.
    std::set<std::string> found;
    for (const ConformanceMonitor::FindingView &finding : monitor.findings()) {
        SCOPED_TRACE(finding.rule);
        const ConformanceRule *rule = findConformanceRule(finding.rule);
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->severity, finding.severity);
        EXPECT_EQ(finding.address, peer);
        found.insert(finding.rule);
    }
    std::set<std::string> explained;
    for (const ConformanceRule &rule : conformanceRules()) {
        explained.insert(std::string(rule.id));
    }
    // Equality of the sets checks both ways: no finding lacks an explanation, and no explained
    // rule went untriggered by the events above, so a new rule needs a new event here.
    EXPECT_EQ(found, explained);
    // All the events came from one peer, and some were errors, so it is the only address listed.
    EXPECT_EQ(monitor.addressesWithError(), std::vector<std::string>{ peer });
}

TEST(ConformanceRules, MarkdownReadsAsPlainText)
{
    // The cases cover backticks removed, link text kept with its target dropped, several links,
    // and a stray bracket dropped.
    const struct {
        const char *markdown;
        const char *plain;
    } cases[] = {
        { "as for `invalid-request`.", "as for invalid-request." },
        { "see [protocol.md](protocol.md).", "see protocol.md." },
        { "answers `{}` (twice)", "answers {} (twice)" },
        { "a [link](x) and [another](y)", "a link and another" },
        { "no marks [at all", "no marks at all" },
    };
    for (const auto &item : cases) {
        EXPECT_EQ(plainText(item.markdown), item.plain) << item.markdown;
    }
}

// Only addresses with an error count; warnings and hints do not, and an address is named once.
TEST(ConformanceRules, AddressesWithAnErrorLeaveOutWarningsAndHints)
{
    ConformanceMonitor monitor;
    const auto at = ConformanceMonitor::Clock::now();
    // Taken before anything happens, so the repeated registration below must raise it.
    const std::uint64_t before = monitor.revision();
    monitor.registered("127.0.0.2", 5000, at);
    monitor.registered("127.0.0.2", 5000, at);
    // The repeated registration changes the revision, yet its address does not appear in
    // addressesWithError below.
    EXPECT_GT(monitor.revision(), before);
    // Two failing requests from one address; the list still names it once.
    monitor.served("127.0.0.3", "", RequestVerdict::InvalidJson, "x", at);
    monitor.served("127.0.0.3", "", RequestVerdict::UnknownType, "x", at);
    // An answered GETSTATE is ordinary traffic and adds no address.
    monitor.served("127.0.0.4", "GETSTATE", RequestVerdict::Answered, "{}", at);
    EXPECT_EQ(monitor.addressesWithError(), std::vector<std::string>{ "127.0.0.3" });
    // Snapshot after a first ordinary answer, so the repeat below must leave it unchanged.
    const std::uint64_t quiet = monitor.revision();
    monitor.served("127.0.0.4", "GETSTATE", RequestVerdict::Answered, "{}", at);
    EXPECT_EQ(monitor.revision(), quiet);
}

} // namespace

} // namespace kelvara::sim
