/*
 * Checks how verdicts combine inside a case, how settleVerdict turns a case's expectations and the
 * requests the client sent into the case's verdict, and how a run's verdicts become the console
 * summary and the exit code. Each test builds the results by hand instead of running a client, so
 * only the rules of judgement are exercised. The table test feeds every row through one CaseResult
 * and CaseTimeline and compares verdict names, so that a mismatch prints readable names and the
 * reason that was kept.
 */
#include "exam/Verdict.h"
#include "exam/CaseRun.h"
#include "exam/ExamReport.h"

#include <gtest/gtest.h>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// Within a case a verdict only gets worse, and the reason kept is the first one at the worst level.
TEST(Verdict, OnlyGetsWorseAndKeepsTheFirstFailsReason)
{
    // A tally starts at Pass, so a case with no worse expectation ends as a pass with an empty
    // reason.
    VerdictTally tally;
    tally.add(Verdict::Pass, {});
    tally.add(Verdict::Fail, "first");
    // Inconclusive ranks below Fail, so it neither lowers the verdict nor replaces the kept
    // reason.
    tally.add(Verdict::Inconclusive, "later, milder");
    // A second fail is at the same level as the first, so "first" stays as the reason.
    tally.add(Verdict::Fail, "second");
    EXPECT_EQ(tally.verdict(), Verdict::Fail);
    EXPECT_EQ(tally.reason(), "first");
}

// A request the device answered, at 100 ms into the case. settleVerdict reads these wire events to
// tell whether the client used the case's capability.
WireEvent request(const std::string &type)
{
    WireEvent event;
    event.kind = WireEvent::Kind::Request;
    event.type = type;
    event.outcome = "answered";
    event.at = Ms(100);
    return event;
}

// How a case's expectations and what the client used make its verdict.
TEST(Verdict, CaseVerdictFromItsExpectations)
{
    // One case: its level and capability, the verdicts of its expectations, the requests seen on
    // the wire, and the case verdict the row expects.
    struct Row {
        const char *name;
        CaseLevel level;
        Capability capability;
        std::vector<Verdict> expectations;
        std::vector<std::string> sent; // the requests the client sent during the case
        Verdict verdict;
    };
    // The capability rows show that PING and REGISTER alone do not count as using the list, while
    // a GETPATIENTS does. The error row sends nothing yet expects Error, not NotApplicable,
    // because a tool error outranks a capability the client left unused.
    const Row rows[] = {
        { "all pass", CaseLevel::Must, Capability::None, { Verdict::Pass, Verdict::Pass }, {}, Verdict::Pass },
        { "a must fails", CaseLevel::Must, Capability::None, { Verdict::Pass, Verdict::Fail }, {}, Verdict::Fail },
        { "a should fails: non-strict", CaseLevel::Should, Capability::None, { Verdict::Fail }, {},
            Verdict::NonStrict },
        { "an info case never fails", CaseLevel::Info, Capability::None, { Verdict::Fail }, {},
            Verdict::Informational },
        { "figures only", CaseLevel::Must, Capability::None, { Verdict::Informational }, {}, Verdict::Informational },
        { "unobserved: inconclusive, not a fail", CaseLevel::Must, Capability::None,
            { Verdict::Pass, Verdict::Inconclusive }, {}, Verdict::Inconclusive },
        { "a fail outranks the unobserved", CaseLevel::Must, Capability::None, { Verdict::Inconclusive, Verdict::Fail },
            {}, Verdict::Fail },
        { "capability unused: not applicable", CaseLevel::Must, Capability::List, { Verdict::Fail },
            { "PING", "REGISTER" }, Verdict::NotApplicable },
        { "capability used: judged", CaseLevel::Must, Capability::List, { Verdict::Fail }, { "GETPATIENTS" },
            Verdict::Fail },
        { "the tool's error stands", CaseLevel::Must, Capability::List, { Verdict::Error }, {}, Verdict::Error },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CaseResult result;
        result.examCase.level = row.level;
        result.examCase.capability = row.capability;
        for (const Verdict verdict : row.expectations) {
            ExpectationResult expectation;
            expectation.kind = "request";
            expectation.verdict = verdict;
            expectation.decided = true;
            // The reason is the verdict's own name, so the message printed on a mismatch shows
            // which expectation's reason the case kept.
            expectation.reason = verdictName(verdict);
            result.expectations.push_back(expectation);
        }
        CaseTimeline timeline;
        for (const std::string &type : row.sent) {
            timeline.wire.push_back(request(type));
        }
        // Writes the case's verdict and reason into `result`, from its level, its expectations and
        // the requests in `timeline`.
        settleVerdict(result, timeline);
        EXPECT_EQ(std::string(verdictName(result.verdict)), verdictName(row.verdict)) << result.reason;
    }
}

// What the console counts and what the exit code says.
TEST(Verdict, CountsAndExitCodes)
{
    const auto run = [](std::vector<Verdict> verdicts, bool strict) {
        ExamResult result;
        result.strict = strict;
        for (const Verdict verdict : verdicts) {
            CaseResult caseResult;
            caseResult.verdict = verdict;
            result.cases.push_back(caseResult);
        }
        return result;
    };
    // Informational and not-applicable cases do not stop a run from passing.
    EXPECT_EQ(
        examExitCode(run({ Verdict::Pass, Verdict::Informational, Verdict::NotApplicable }, false)), kExamExitPassed);
    EXPECT_EQ(examExitCode(run({ Verdict::Pass, Verdict::NonStrict }, false)), kExamExitPassed);
    // Under strict, a missed "should" makes the run fail.
    EXPECT_EQ(examExitCode(run({ Verdict::Pass, Verdict::NonStrict }, true)), kExamExitFailed);
    // Any inconclusive case means the run could not be judged, even beside passes.
    EXPECT_EQ(examExitCode(run({ Verdict::Inconclusive, Verdict::Pass }, false)), kExamExitCouldNotJudge);
    EXPECT_EQ(examExitCode(run({ Verdict::Error }, false)), kExamExitCouldNotJudge);
    // A fail outranks a tool error for the exit code: the client is shown wrong whatever else went
    // wrong.
    EXPECT_EQ(examExitCode(run({ Verdict::Error, Verdict::Fail }, false)), kExamExitFailed);
    ExamResult none = run({}, false);
    // A run with no cases that records why it could not run counts as not judged.
    none.couldNotRun = "no client registered within 1 s";
    EXPECT_EQ(examExitCode(none), kExamExitCouldNotJudge);

    const ExamResult mixed = run({ Verdict::Pass, Verdict::NonStrict, Verdict::Fail, Verdict::NotApplicable,
                                     Verdict::Inconclusive, Verdict::Informational },
        false);
    // Pass, non-strict and informational count as passed (3), the fail as failed (1), and
    // not-applicable and inconclusive as skipped (2).
    EXPECT_EQ(examSummaryText(mixed), "3 passed, 1 failed, 2 skipped\n");
}

} // namespace

} // namespace kelvara::sim
