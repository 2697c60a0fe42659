#pragma once

#include "common/JsonValue.h"
#include "exam/CaseResult.h"

#include <string>

namespace kelvara::sim {

// The exit codes of an exam run.
inline constexpr int kExamExitPassed = 0; // nothing failed
inline constexpr int kExamExitFailed = 3; // a case failed (a non-strict one too, under --strict)
inline constexpr int kExamExitCouldNotJudge = 4; // no client, a case in error or inconclusive

// The version of the report's form; grows when a member changes its meaning or goes.
inline constexpr int kExamReportVersion = 1;

// How the console and the reports count a case: passed (pass, informational, non-strict unless
// strict), failed (fail, non-strict under strict), skipped (not-applicable, inconclusive, error).
enum class CaseCount { Passed, Failed, Skipped };
CaseCount caseCount(Verdict verdict, bool strict);

struct ExamTotals {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
};
ExamTotals examTotals(const ExamResult &result);

// kExamExitFailed when a case counts as failed; else kExamExitCouldNotJudge when the exam could not
// run, was cancelled, or a case is in error or inconclusive; else kExamExitPassed.
int examExitCode(const ExamResult &result);

// The versioned JSON report, the source of every other report: the run, then each case with its
// verdict, reason, expectations (expected against seen), figures, transcript, findings, device
// state before and after, the client's output and exit code, and its replay.
JsonValue examReportJson(const ExamResult &result);

// One line of the console for a case: "PASS   list.fetch-only-on-change  1.23 s" and its reason.
std::string caseSummaryLine(const CaseResult &result, bool strict);
// The console's summary: a line per verdict that is not a pass with its reason, then the last line
// "N passed, N failed, N skipped".
std::string examSummaryText(const ExamResult &result);

} // namespace kelvara::sim
