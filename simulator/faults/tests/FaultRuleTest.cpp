/*
 * Tests fault-injection rules from their JSON text to the faults they cause. parseFaultRule turns
 * a parsed JSON object into a FaultRule, and faultRuleJson writes one back. A FaultPlan keeps
 * added rules in the order they were added. Its forReply, forDiscovery, forNotification and
 * refusesConnections calls each return the fault to inject or nothing, count injections per rule
 * and tell a change listener. readFaultRules reads a whole array and checks ids across it. Random
 * starts are fixed and event times are passed in, so every result repeats and no test waits.
 */
#include "faults/FaultRule.h"
#include "faults/FaultPlan.h"
#include "faults/FaultRulesFile.h"

#include "common/JsonWriter.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Each test text goes through the JSON parser before the rule parser, so every text here must be
// well-formed JSON; what the tests look at is how parseFaultRule takes or refuses the object.
FaultRule rule(const std::string &text)
{
    return parseFaultRule(testing::parseJsonOrThrow(text));
}

// A rule read and written again is the same rule: every member that the kind takes is kept.
TEST(FaultRule, ReadsEveryKindAndWritesItBack)
{
    // Each text names its members in the order that faultRuleJson writes them and leaves out
    // defaulted ones such as "probability", because the round trip compares whole texts. "delayMs"
    // appears both as one number and as a [least, most] pair.
    const std::vector<std::string> rules = {
        R"({"id":"slow","where":"tcp","what":"delay","types":["PING","GETPATIENTS"],"clients":["127.0.0.2"],"delayMs":500})",
        R"({"id":"jitter","where":"tcp","what":"delay","delayMs":[100,900],"probability":0.25})",
        R"({"id":"c","where":"tcp","what":"close","next":3})",
        R"({"id":"r","where":"tcp","what":"reset","afterMs":1000,"forMs":5000})",
        R"({"id":"g","where":"tcp","what":"garbage","bytes":64})",
        R"({"id":"t","where":"tcp","what":"truncate","bytes":10})",
        R"({"id":"n","where":"tcp","what":"nok","message":"Zarizeni je zaneprazdneno","code":"7"})",
        R"({"id":"d","where":"tcp","what":"dribble","chunk":3,"intervalMs":20})",
        R"({"id":"x","where":"tcp","what":"refuse","forMs":2000})",
        R"({"id":"dd","where":"discovery","what":"drop"})",
        R"({"id":"dl","where":"discovery","what":"delay","delayMs":300})",
        R"({"id":"du","where":"discovery","what":"duplicate","next":1})",
        R"({"id":"nd","where":"notification","what":"drop","clients":["127.0.0.1:5000","127.0.0.3"]})",
        R"({"id":"nl","where":"notification","what":"delay","delayMs":200})",
        R"({"id":"nt","where":"notification","what":"twice"})",
        R"({"id":"nm","where":"notification","what":"malformed","probability":1})",
    };
    for (const std::string &text : rules) {
        // Exact text equality: a member written in another order, or a default written out, fails
        // here.
        EXPECT_EQ(toCompactText(faultRuleJson(rule(text))), text);
    }
    // Members left out take their defaults: a nok refuses with "Simulovana chyba" and code "3",
    // garbage sends 16 bytes, and dribble waits 50 ms between chunks.
    const FaultRule defaults = rule(R"({"where":"tcp","what":"nok"})");
    EXPECT_EQ(defaults.message, "Simulovana chyba");
    EXPECT_EQ(defaults.code, "3");
    EXPECT_EQ(rule(R"({"where":"tcp","what":"garbage"})").bytes, 16u);
    EXPECT_EQ(rule(R"({"where":"tcp","what":"dribble"})").interval, 50ms);
}

TEST(FaultRule, EveryFaultyRuleIsRefusedWithItsReason)
{
    // Each reason only has to start the error's text, so a long message such as the tcp kinds list
    // is checked by its opening words alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"([1])", "a rule must be a JSON object" },
        { R"({"what":"delay","delayMs":5})", R"(missing member "where")" },
        { R"({"where":5,"what":"delay","delayMs":5})", R"("where" must be a text)" },
        // A misspelt member is named as what it is, before the members it stands for are missed.
        { R"({"wehre":"tcp","what":"delay","delayMs":5})", R"(unknown member "wehre")" },
        { R"({"where":"tcp","what":"delay","delyMs":5})", R"(unknown member "delyMs")" },
        { R"({"where":"udp","what":"drop"})", R"("where" must be "tcp", "discovery" or "notification")" },
        { R"({"where":"discovery","what":"reset"})",
            R"("what" of a discovery rule must be one of "drop", "delay", "duplicate")" },
        { R"({"where":"tcp","what":"twice"})", R"("what" of a tcp rule must be one of "delay", "close", "reset", )" },
        { R"({"where":"tcp","what":"delay"})", R"(a delay rule needs "delayMs")" },
        { R"({"where":"tcp","what":"delay","delayMs":-5})", R"("delayMs" must be a whole number from 0 to 86400000)" },
        { R"({"where":"tcp","what":"delay","delayMs":[900,100]})", R"("delayMs" must name the least delay first)" },
        { R"({"where":"tcp","what":"delay","delayMs":"5"})", R"("delayMs" must be a whole number)" },
        { R"({"where":"tcp","what":"close","delayMs":5})", R"("delayMs" is not a member of a tcp "close" rule)" },
        { R"({"where":"tcp","what":"close","colour":"red"})", R"(unknown member "colour")" },
        { R"({"where":"discovery","what":"drop","types":["PING"]})", R"("types" is not a member)" },
        { R"({"where":"tcp","what":"close","types":["PONG"]})", R"("PONG" in "types" is not a message type)" },
        { R"({"where":"tcp","what":"close","types":[]})", R"("types" must be an array of at least 1 text)" },
        { R"({"where":"tcp","what":"close","clients":["127.0.0.1:5000"]})",
            R"("127.0.0.1:5000" in "clients" is not an IPv4 address)" },
        { R"({"where":"notification","what":"drop","clients":["localhost"]})",
            R"("localhost" in "clients" is not an IPv4 address or address:port)" },
        { R"({"where":"tcp","what":"truncate"})", R"(a truncate rule needs "bytes")" },
        { R"({"where":"tcp","what":"close","next":0})", R"("next" must be a whole number from 1)" },
        { R"({"where":"tcp","what":"close","probability":0})",
            R"("probability" must be a number above 0 and at most 1)" },
        { R"({"where":"tcp","what":"close","probability":1.5})", R"("probability" must be a number above 0)" },
        { R"({"where":"tcp","what":"close","forMs":0})", R"("forMs" must be a whole number from 1)" },
        { R"({"where":"tcp","what":"refuse","next":1})", R"("next" is not a member of a tcp "refuse" rule)" },
        { R"({"id":"a b","where":"tcp","what":"close"})", R"("id" must be 1 to 64 letters)" },
        { R"({"where":"tcp","what":"nok","code":3})", R"("code" must be a text)" },
    };
    for (const auto &[text, reason] : cases) {
        try {
            rule(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const FaultRuleError &error) {
            // rfind(reason, 0) finds the reason only at position 0, so it equals 0 exactly when
            // the message begins with the reason.
            EXPECT_EQ(std::string(error.what()).rfind(reason, 0), 0u) << text << "\n" << error.what();
        }
    }
}

// The members that a kind is said to take are those that the parser takes from it: each member, with
// a value of its kind, is accepted exactly when it is in the kind's list.
TEST(FaultRule, EachKindTakesTheMembersItNames)
{
    // One value per optional member, each chosen to pass that member's own checks ("next" 1,
    // "forMs" 1, "probability" 0.5). A refusal can then only mean that the kind does not take the
    // member.
    const std::map<std::string, std::string> values = {
        { "id", R"("r1")" },
        { "types", R"(["PING"])" },
        { "clients", R"(["127.0.0.1"])" },
        { "delayMs", "5" },
        { "bytes", "4" },
        { "message", R"("m")" },
        { "code", R"("4")" },
        { "chunk", "2" },
        { "intervalMs", "5" },
        { "next", "1" },
        { "probability", "0.5" },
        { "afterMs", "1" },
        { "forMs", "1" },
    };
    // 15 pairs: 8 tcp kinds (delay, close, reset, garbage, truncate, nok, dribble, refuse), 3
    // discovery kinds and 4 notification kinds, as the round-trip texts list them.
    ASSERT_EQ(faultKinds().size(), 15u);
    for (const auto &[place, kind] : faultKinds()) {
        // The object is opened with "where" and "what" only; its closing brace comes with the
        // member under test.
        const std::string head
            = std::string(R"({"where":")") + faultPlaceName(place) + R"(","what":")" + faultKindName(kind) + "\"";
        const std::set<std::string> members = faultRuleMembers(place, kind);
        EXPECT_TRUE(members.contains("where") && members.contains("what"));
        // What the kind needs in any case: a delay, or the bytes that a truncate keeps.
        const std::string needed = members.contains("delayMs") ? R"(,"delayMs":5)"
            : kind == FaultKind::Truncate                      ? R"(,"bytes":4)"
                                                               : "";
        for (const auto &[member, value] : values) {
            SCOPED_TRACE(head + " " + member);
            // When the member under test is the needed one, the needed text is left out so the
            // member is not given twice. For a tcp delay with member "delayMs", the text is just
            // head + ,"delayMs":5}.
            const std::string text = head + (needed.find(member) == std::string::npos ? needed : "") + ",\"" + member
                + "\":" + value + "}";
            bool accepted = true;
            try {
                rule(text);
            } catch (const FaultRuleError &) {
                accepted = false;
            }
            // Accepted exactly when the kind's list names the member, in both directions: a listed
            // member the parser refuses fails here, and so does a taken member that the list
            // leaves out.
            EXPECT_EQ(accepted, members.contains(member)) << text;
        }
    }
    // Discovery has no reset kind, so its member set is empty.
    EXPECT_TRUE(faultRuleMembers(FaultPlace::Discovery, FaultKind::Reset).empty());
}

// Every change of the rules and every fault made is told to the plan's listener, after the fact.
TEST(FaultPlan, TellsItsListenerOfChangesAndFaults)
{
    // The argument is the random start; 1 here keeps any chance-based result the same on each run.
    FaultPlan plan(1);
    int changes = 0;
    std::size_t rulesSeen = 0;
    // The listener runs after the change, so it reads the new rule count; it may call back into
    // the plan.
    plan.setChangeListener([&] {
        ++changes;
        rulesSeen = plan.rules().size(); // no lock is held: the plan can be read
    });
    const auto now = FaultPlan::Clock::now();
    plan.add({ rule(R"({"id":"a","where":"tcp","what":"close","types":["PING"],"next":1})") }, now);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(rulesSeen, 1u);
    // GETSTATE is not in the rule's "types": no fault, and the listener is not called.
    EXPECT_FALSE(plan.forReply(mtGetState, "127.0.0.1", now));
    EXPECT_EQ(changes, 1) << "no fault, no change";
    // A fault counts as a change: the listener runs, and the rule's injected count becomes 1.
    EXPECT_TRUE(plan.forReply(mtPing, "127.0.0.1", now));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(plan.rules().at(0).injected, 1u);
    // With "next": 1 the rule stops after its first fault, so the same event now brings nothing.
    EXPECT_FALSE(plan.forReply(mtPing, "127.0.0.1", now)) << "next: 1";
    EXPECT_EQ(changes, 2);
    // Removing an unknown id reports false and tells the listener nothing.
    EXPECT_FALSE(plan.remove("b"));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(plan.remove("a"));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(rulesSeen, 0u);
    // Clearing an already empty plan still tells the listener: the count goes from 3 to 4.
    plan.clear();
    EXPECT_EQ(changes, 4);
}

// Rules are tried in the order they were added, and the first one that matches gives the fault.
TEST(FaultPlan, MatchesByTypeAndClientInTheOrderRulesWereAdded)
{
    FaultPlan plan(1);
    EXPECT_TRUE(plan.empty());
    EXPECT_FALSE(plan.forReply(mtPing, "127.0.0.1"));
    plan.add({ rule(R"({"id":"ping-b","where":"tcp","what":"close","types":["PING"],"clients":["127.0.0.2"]})"),
        rule(R"({"id":"ping","where":"tcp","what":"reset","types":["PING"]})") });
    EXPECT_FALSE(plan.empty());
    EXPECT_EQ(plan.forReply(mtPing, "127.0.0.2")->ruleId, "ping-b");
    EXPECT_EQ(plan.forReply(mtPing, "127.0.0.1")->ruleId, "ping");
    EXPECT_FALSE(plan.forReply(mtGetState, "127.0.0.2"));
    // TCP rules answer only forReply: discovery and notification events find nothing.
    EXPECT_FALSE(plan.forDiscovery());
    EXPECT_FALSE(plan.forNotification("127.0.0.1", 5000));

    EXPECT_TRUE(plan.remove("ping-b"));
    EXPECT_FALSE(plan.remove("ping-b"));
    // With "ping-b" gone, the same client falls through to the later "ping" rule.
    EXPECT_EQ(plan.forReply(mtPing, "127.0.0.2")->ruleId, "ping");
    plan.clear();
    EXPECT_TRUE(plan.empty());
    EXPECT_FALSE(plan.forReply(mtPing, "127.0.0.2"));
}

// A client entry with a port matches only that address and port; one without a port matches the
// address on every port.
TEST(FaultPlan, NotificationsMatchAnAddressOrAnAddressAndPort)
{
    FaultPlan plan(1);
    plan.add({ rule(R"({"id":"one","where":"notification","what":"drop","clients":["127.0.0.1:5000","127.0.0.3"]})") });
    EXPECT_TRUE(plan.forNotification("127.0.0.1", 5000));
    EXPECT_FALSE(plan.forNotification("127.0.0.1", 5001));
    EXPECT_TRUE(plan.forNotification("127.0.0.3", 7));
}

// A rule given without an id is named "fault-1". After its two faults it stays listed, with its
// count, but injects nothing more.
TEST(FaultPlan, NextNStopsAfterNFaultsAndTheListCountsThem)
{
    FaultPlan plan(1);
    plan.add({ rule(R"({"where":"tcp","what":"close","next":2})") });
    EXPECT_TRUE(plan.forReply(mtPing, "127.0.0.1"));
    EXPECT_TRUE(plan.forReply(mtPing, "127.0.0.1"));
    EXPECT_FALSE(plan.forReply(mtPing, "127.0.0.1"));
    EXPECT_EQ(toCompactText(plan.list()), R"([{"id":"fault-1","where":"tcp","what":"close","next":2,"injected":2}])");
}

// The same random start gives the same faults for the same events; another start others.
TEST(FaultPlan, ChancesAndDelaysRepeatFromTheSameStart)
{
    // Each of 200 events adds its drawn delay in milliseconds, or "-" for no fault, so the pattern
    // records both the chance and the delay drawn.
    const auto run = [](std::uint64_t randomStart) {
        FaultPlan plan(randomStart);
        plan.add({ rule(R"({"where":"tcp","what":"delay","delayMs":[0,1000],"probability":0.5})") });
        std::string pattern;
        for (int i = 0; i < 200; ++i) {
            const auto fault = plan.forReply(mtPing, "127.0.0.1");
            pattern += fault ? std::to_string(fault->delay.count()) + "," : "-,";
        }
        return pattern;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
    const std::string pattern = run(7);
    const auto misses = std::count(pattern.begin(), pattern.end(), '-');
    // At probability 0.5, 200 events give about 100 misses; the bounds 60 to 140 allow for chance
    // while still catching a probability that is ignored or inverted.
    EXPECT_GT(misses, 60);
    EXPECT_LT(misses, 140);
}

// Every kind's fault says in the log what happened, with its parameters and nothing left of the
// described line's placeholders; a value is written as it is, braces and all.
TEST(FaultPlan, EveryKindSaysItsFaultInTheLog)
{
    // Extra members for the kinds that need them. The nok message holds braces to show that a
    // value is written as given and not filled in as a placeholder.
    const std::map<std::string, std::string> parameters = {
        { "delay", R"(,"delayMs":7)" },
        { "truncate", R"(,"bytes":4)" },
        { "nok", R"(,"message":"{subject} {delay}")" },
    };
    for (const auto &[place, kind] : faultKinds()) {
        const std::string what = faultKindName(kind);
        SCOPED_TRACE(std::string(faultPlaceName(place)) + " " + what);
        FaultPlan plan(1);
        const auto extra = parameters.find(what);
        plan.add({ rule(R"({"id":"k","where":")" + std::string(faultPlaceName(place)) + R"(","what":")" + what + R"(")"
            + (extra == parameters.end() ? "" : extra->second) + "}") });
        std::optional<InjectedFault> fault;
        // A refuse rule is asked through refusesConnections, which fills the optional; every other
        // kind is asked through the call for its place.
        if (kind == FaultKind::Refuse) {
            plan.refusesConnections(fault);
        } else if (place == FaultPlace::Tcp) {
            fault = plan.forReply(mtPing, "127.0.0.1");
        } else if (place == FaultPlace::Discovery) {
            fault = plan.forDiscovery();
        } else {
            fault = plan.forNotification("127.0.0.1", 5000);
        }
        ASSERT_TRUE(fault);
        const std::string line = faultLogLine(*fault, "the answer");
        EXPECT_EQ(line.rfind("Fault injected: k: ", 0), 0u) << line;
        // A refused connection is logged about "connections", not about the subject passed in.
        EXPECT_NE(line.find(kind == FaultKind::Refuse ? "connections" : "the answer"), std::string::npos) << line;
        if (kind == FaultKind::Nok) {
            EXPECT_EQ(line, "Fault injected: k: the refusal \"{subject} {delay}\" instead of the answer");
        } else {
            EXPECT_EQ(line.find('{'), std::string::npos) << line;
        }
        if (kind == FaultKind::Delay) {
            EXPECT_EQ(line, "Fault injected: k: the answer delayed by 7 ms");
        }
    }
}

// A window counts from the time its rule was added to the time of the event; the test names both
// times, so nothing waits.
TEST(FaultPlan, WindowsOpenAndCloseWithTime)
{
    // A fixed time point one hour after the clock's epoch. Every event below names its own time,
    // so windows are checked without waiting.
    FaultPlan plan(1);
    const FaultPlan::Clock::time_point added(1h);
    plan.add({ rule(R"({"id":"later","where":"discovery","what":"drop","afterMs":100,"forMs":150})"),
                 rule(R"({"id":"x","where":"tcp","what":"refuse","forMs":100})") },
        added);
    std::optional<InjectedFault> starting;
    // "afterMs": 100 keeps the discovery drop closed at the time it was added.
    EXPECT_FALSE(plan.forDiscovery(added));
    // The refuse window opens at once and lasts 100 ms; the first refusal fills in the fault for
    // the log.
    EXPECT_TRUE(plan.refusesConnections(starting, added));
    ASSERT_TRUE(starting);
    EXPECT_EQ(faultLogLine(*starting, ""), "Fault injected: x: connections are refused");
    starting.reset();
    // Still refused at 99 ms, but the fault is not given again.
    EXPECT_TRUE(plan.refusesConnections(starting, added + 99ms));
    EXPECT_FALSE(starting) << "the log line comes once";
    EXPECT_FALSE(plan.forDiscovery(added + 99ms));

    // The refuse window is [0, 100) ms, so it is closed at 100 ms. The discovery window is [100,
    // 250) ms, shown by the checks at 100, 249 and 250 ms.
    EXPECT_FALSE(plan.refusesConnections(starting, added + 100ms));
    EXPECT_TRUE(plan.forDiscovery(added + 100ms));
    EXPECT_TRUE(plan.forDiscovery(added + 249ms));
    EXPECT_FALSE(plan.forDiscovery(added + 250ms));
    EXPECT_FALSE(plan.refusesConnections(starting, added + 250ms));
    EXPECT_FALSE(starting);

    // A rule added later counts from its own time.
    plan.add({ rule(R"({"id":"y","where":"tcp","what":"close","afterMs":50})") }, added + 1s);
    EXPECT_FALSE(plan.forReply(mtPing, "127.0.0.1", added + 1s + 49ms));
    // "y" counts its 50 ms from its own add time, one second later, not from the first add.
    EXPECT_EQ(plan.forReply(mtPing, "127.0.0.1", added + 1s + 50ms)->ruleId, "y");
}

TEST(FaultPlan, AddingIsAllOrNothingAndIdsAreUnique)
{
    // An add that fails adds none of its rules. Two ways are refused: an id already in the plan,
    // and an id given twice in the same list.
    FaultPlan plan(1);
    plan.add({ rule(R"({"id":"a","where":"tcp","what":"close"})") });
    EXPECT_THROW(plan.add({ rule(R"({"id":"b","where":"tcp","what":"close"})"),
                     rule(R"({"id":"a","where":"tcp","what":"reset"})") }),
        FaultRuleError);
    EXPECT_THROW(plan.add({ rule(R"({"id":"c","where":"tcp","what":"close"})"),
                     rule(R"({"id":"c","where":"tcp","what":"reset"})") }),
        FaultRuleError);
    EXPECT_EQ(toCompactText(plan.list()), R"([{"id":"a","where":"tcp","what":"close","injected":0}])");
    // The first free generated id is "fault-1", since the plan holds only "a".
    const auto added = plan.add({ rule(R"({"where":"tcp","what":"close"})") });
    EXPECT_EQ(added.at(0).id, "fault-1");
    // A rule without an id takes one that no rule of its list names either, wherever that rule stands.
    const auto free = plan.add({ rule(R"({"where":"tcp","what":"close"})"),
        rule(R"({"id":"fault-2","where":"tcp","what":"reset"})"), rule(R"({"where":"tcp","what":"close"})") });
    // fault-1 is taken in the plan and fault-2 is named later in the same list, so the first
    // unnamed rule gets fault-3 and the third gets fault-4.
    EXPECT_EQ(free.at(0).id, "fault-3");
    EXPECT_EQ(free.at(1).id, "fault-2");
    EXPECT_EQ(free.at(2).id, "fault-4");
}

// A list of rules names each id once: the list itself is refused with the second rule's place,
// whether it comes from a file, the control API or a scenario.
TEST(FaultRulesFile, AListGivesEachIdOnce)
{
    // Rules are numbered from 1 in the message; it names the later rule and the earlier rule whose
    // id it repeats.
    try {
        readFaultRules(testing::parseJsonOrThrow(
            R"([{"id":"x","where":"tcp","what":"close"},{"where":"tcp","what":"close"},{"id":"x","where":"tcp","what":"reset"}])"));
        ADD_FAILURE() << "a list with one id twice was read";
    } catch (const FaultRuleError &error) {
        EXPECT_STREQ(error.what(), R"(rule 3: the id "x" is the id of rule 1 too)");
    }
    // Two rules without ids are read without error: the ids they are given later do not count as
    // repeats.
    EXPECT_EQ(
        readFaultRules(testing::parseJsonOrThrow(R"([{"where":"tcp","what":"close"},{"where":"tcp","what":"reset"}])"))
            .size(),
        2u)
        << "rules without an id are no repeat";
}

} // namespace

} // namespace kelvara::sim
