/*
 * Turns an exam's results into the versioned JSON report, the console lines and the process exit
 * code. caseCount is the one rule that maps a verdict and the strict flag to passed, failed or
 * skipped. examTotals, examExitCode, caseJson's "counted" member and both console texts all go
 * through it, so changing it changes every count together. examReportJson writes the run's
 * settings, a tally per verdict and one object per case built by caseJson. caseSummaryLine and
 * examSummaryText give the shorter console form of the same results.
 */
#include "exam/ExamReport.h"

#include "exam/CaseTimeline.h"

#include <cstdio>

namespace kelvara::sim {

namespace {

JsonValue numberJson(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return JsonValue::number(std::string(text));
}

// Builds one case's object. The strict flag only affects "counted", so a NonStrict verdict is
// written "non-strict" in "verdict" but counted "passed" without strict and "failed" with it.
JsonValue caseJson(const CaseResult &result, bool strict)
{
    const ExamCase &examCase = result.examCase;
    JsonValue expectations = JsonValue::array();
    for (const ExpectationResult &expectation : result.expectations) {
        JsonValue entry = JsonValue::object();
        entry.add("expect", JsonValue::string(expectation.kind))
            .add("verdict", JsonValue::string(verdictName(expectation.verdict)))
            .add("decided", JsonValue::boolean(expectation.decided))
            .add("reason", JsonValue::string(expectation.reason))
            .add("expected", JsonValue::string(expectation.expected))
            .add("seen", JsonValue::string(expectation.seen))
            .add("source", expectation.source);
        // A near miss is left out when there is none, rather than written as null, so readers must
        // test for the key.
        if (expectation.nearMiss) {
            entry.add("nearMiss", numberJson(*expectation.nearMiss));
        }
        expectations.append(std::move(entry));
    }
    JsonValue figures = JsonValue::object();
    // Each figure keeps its name as the key and gets numberJson's three decimals, unlike the
    // console, which rounds to whole numbers.
    for (const auto &[name, value] : result.figures) {
        figures.add(name, numberJson(value));
    }
    JsonValue warnings = JsonValue::array();
    for (const std::string &warning : result.warnings) {
        warnings.append(JsonValue::string(warning));
    }
    JsonValue profiles = JsonValue::array();
    for (const std::string &profile : examCase.profiles) {
        profiles.append(JsonValue::string(profile));
    }
    JsonValue entry = JsonValue::object();
    // Every member is always present, in this order. Empty texts stay empty strings. The counted
    // member calls caseCount again rather than storing its value, and it maps anything other than
    // Passed or Failed to "skipped".
    entry.add("id", JsonValue::string(examCase.id))
        .add("title", JsonValue::string(examCase.title))
        .add("group", JsonValue::string(examCase.group))
        .add("level", JsonValue::string(caseLevelName(examCase.level)))
        .add("section", JsonValue::string(examCase.section))
        .add("requirement", JsonValue::string(examCase.requirement))
        .add("capability", JsonValue::string(capabilityName(examCase.capability)))
        .add("profiles", std::move(profiles))
        .add("why", JsonValue::string(examCase.why))
        .add("fix", JsonValue::string(examCase.fix))
        .add("verdict", JsonValue::string(verdictName(result.verdict)))
        .add("counted",
            JsonValue::string(caseCount(result.verdict, strict) == CaseCount::Passed ? "passed"
                    : caseCount(result.verdict, strict) == CaseCount::Failed         ? "failed"
                                                                                     : "skipped"))
        .add("reason", JsonValue::string(result.reason))
        .add("warnings", std::move(warnings))
        .add("durationMs", JsonValue::number(static_cast<std::int64_t>(result.duration.count())))
        .add("expectations", std::move(expectations))
        .add("figures", std::move(figures))
        .add("transcript", result.transcript)
        .add("findings", result.findings)
        .add("stateBefore", result.stateBefore)
        .add("stateAfter", result.stateAfter);
    // A case without a client still gets a "client" member, set to null. Inside it, "exitCode" is
    // null when the client has no exit code, for example when it did not end.
    if (result.client) {
        JsonValue client = JsonValue::object();
        client.add("output", JsonValue::string(result.client->output))
            .add("outputCut", JsonValue::boolean(result.client->outputCut))
            .add("exitCode",
                result.client->exitCode ? JsonValue::number(std::int64_t{ *result.client->exitCode })
                                        : JsonValue::null())
            .add("end", JsonValue::string(result.client->end));
        entry.add("client", std::move(client));
    } else {
        entry.add("client", JsonValue::null());
    }
    entry.add("replay", result.replay);
    return entry;
}

// Upper-case labels for the console only; the JSON uses verdictName. The empty string after the
// switch is reached only by a value outside the enum's cases.
const char *consoleName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "PASS";
    case Verdict::NonStrict:
        return "NON-STRICT";
    case Verdict::Inconclusive:
        return "INCONCLUSIVE";
    case Verdict::Fail:
        return "FAIL";
    case Verdict::NotApplicable:
        return "N/A";
    case Verdict::Informational:
        return "INFO";
    case Verdict::Error:
        return "ERROR";
    }
    return "";
}

} // namespace

// Only Fail always counts as failed, and NonStrict does when strict is set. Inconclusive,
// NotApplicable and Error never raise the failed count, though examExitCode still treats Error and
// Inconclusive as "could not judge".
CaseCount caseCount(Verdict verdict, bool strict)
{
    switch (verdict) {
    case Verdict::Pass:
    case Verdict::Informational:
        return CaseCount::Passed;
    case Verdict::NonStrict:
        return strict ? CaseCount::Failed : CaseCount::Passed;
    case Verdict::Fail:
        return CaseCount::Failed;
    case Verdict::Inconclusive:
    case Verdict::NotApplicable:
    case Verdict::Error:
        return CaseCount::Skipped;
    }
    return CaseCount::Skipped;
}

// Every case lands in exactly one bucket, so passed + failed + skipped equals the number of cases.
ExamTotals examTotals(const ExamResult &result)
{
    ExamTotals totals;
    for (const CaseResult &caseResult : result.cases) {
        switch (caseCount(caseResult.verdict, result.strict)) {
        case CaseCount::Passed:
            ++totals.passed;
            break;
        case CaseCount::Failed:
            ++totals.failed;
            break;
        case CaseCount::Skipped:
            ++totals.skipped;
            break;
        }
    }
    return totals;
}

int examExitCode(const ExamResult &result)
{
    // A failure outranks everything else. With one Fail and one Error the code is kExamExitFailed
    // (3), not kExamExitCouldNotJudge (4).
    if (examTotals(result).failed > 0) {
        return kExamExitFailed;
    }
    // A cancelled run, or one that could not start, gives 4 even when every case that ran passed.
    if (!result.couldNotRun.empty() || result.cancelled) {
        return kExamExitCouldNotJudge;
    }
    // NotApplicable is not tested here, so cases that are only not-applicable still allow
    // kExamExitPassed.
    for (const CaseResult &caseResult : result.cases) {
        if (caseResult.verdict == Verdict::Error || caseResult.verdict == Verdict::Inconclusive) {
            return kExamExitCouldNotJudge;
        }
    }
    return kExamExitPassed;
}

JsonValue examReportJson(const ExamResult &result)
{
    const ExamTotals totals = examTotals(result);
    JsonValue verdicts = JsonValue::object();
    // The fixed list makes every verdict appear in the tally, with zero when no case has it, in
    // this order. The cases are scanned once per verdict.
    for (const Verdict verdict : { Verdict::Pass, Verdict::NonStrict, Verdict::Inconclusive, Verdict::Fail,
             Verdict::NotApplicable, Verdict::Informational, Verdict::Error }) {
        std::int64_t count = 0;
        for (const CaseResult &caseResult : result.cases) {
            count += caseResult.verdict == verdict ? 1 : 0;
        }
        verdicts.add(verdictName(verdict), JsonValue::number(count));
    }
    JsonValue summary = JsonValue::object();
    summary.add("passed", JsonValue::number(static_cast<std::int64_t>(totals.passed)))
        .add("failed", JsonValue::number(static_cast<std::int64_t>(totals.failed)))
        .add("skipped", JsonValue::number(static_cast<std::int64_t>(totals.skipped)))
        .add("verdicts", std::move(verdicts));
    JsonValue cases = JsonValue::array();
    for (const CaseResult &caseResult : result.cases) {
        cases.append(caseJson(caseResult, result.strict));
    }
    JsonValue report = JsonValue::object();
    // couldNotRun becomes null when empty. Any mode other than Launch is written as "wait".
    // exitCode repeats examExitCode so the report agrees with the process's exit.
    report.add("examVersion", JsonValue::number(std::int64_t{ kExamReportVersion }))
        .add("profile", JsonValue::string(result.profile))
        .add("mode", JsonValue::string(result.mode == AttachMode::Launch ? "launch" : "wait"))
        .add("client", JsonValue::string(result.clientCommand))
        .add("strict", JsonValue::boolean(result.strict))
        .add("patience", numberJson(result.patience))
        .add("speed", numberJson(result.speed))
        .add("startedMs", JsonValue::number(result.startedMs))
        .add("durationMs", JsonValue::number(static_cast<std::int64_t>(result.duration.count())))
        .add("cancelled", JsonValue::boolean(result.cancelled))
        .add("couldNotRun", result.couldNotRun.empty() ? JsonValue::null() : JsonValue::string(result.couldNotRun))
        .add("exitCode", JsonValue::number(std::int64_t{ examExitCode(result) }))
        .add("summary", std::move(summary))
        .add("cases", std::move(cases));
    return report;
}

std::string caseSummaryLine(const CaseResult &result, bool strict)
{
    // Under strict, a NonStrict case reads "FAIL (non-strict)", matching how caseCount counts it.
    std::string name = consoleName(result.verdict);
    if (result.verdict == Verdict::NonStrict && strict) {
        name = "FAIL (non-strict)";
    }
    std::string line = name;
    // Pads the label to 14 characters, always with at least one space. "PASS" (4) gets 10 spaces,
    // "INCONCLUSIVE" (12) gets 2, and "FAIL (non-strict)" (17) gets 1, becoming 18.
    line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
    line += result.examCase.id + "  " + secondsText(result.duration);
    if (!result.reason.empty()) {
        line += "\n    " + result.reason;
    }
    for (const std::string &warning : result.warnings) {
        line += "\n    warning: " + warning;
    }
    for (const auto &[figure, value] : result.figures) {
        char text[64];
        // Figures are rounded to whole numbers with "%.0f": 41.6 prints as 42.
        std::snprintf(text, sizeof text, "%.0f", value);
        line += "\n    " + figure + ": " + text;
    }
    return line;
}

std::string examSummaryText(const ExamResult &result)
{
    std::string text;
    // couldNotRun takes precedence, so a run that was cancelled while it waited shows only the
    // could-not-judge line. The totals line follows in every case.
    if (!result.couldNotRun.empty()) {
        text += "Could not judge: " + result.couldNotRun + "\n";
    } else if (result.cancelled) {
        text += "The exam was cancelled.\n";
    }
    const ExamTotals totals = examTotals(result);
    text += std::to_string(totals.passed) + " passed, " + std::to_string(totals.failed) + " failed, "
        + std::to_string(totals.skipped) + " skipped\n";
    return text;
}

} // namespace kelvara::sim
