#pragma once

#include "common/JsonValue.h"
#include "exam/ExamCase.h"
#include "exam/Verdict.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// One expectation of a case as it was judged.
struct ExpectationResult {
    std::string kind; // "request", "noFinding", ...
    JsonValue source; // as the case wrote it
    Verdict verdict = Verdict::Pass;
    bool decided = false; // false: the case ended before the evaluator could decide
    std::string reason;
    std::string expected;
    std::string seen;
    std::optional<double> nearMiss;
};

// What the client under test did as a process of the exam's (launch only).
struct ClientRunResult {
    std::string command;
    std::string output; // standard output and error, merged, its first kClientOutputKept bytes
    bool outputCut = false;
    std::optional<int> exitCode; // none: it crashed, was killed or did not start
    std::string end; // "exit code 0", "ended by SIGTERM", "killed after 2 s", "did not start: ..."
};

inline constexpr std::size_t kClientOutputKept = 64 * 1024;

// One case as it ran: its verdict, why, and the evidence.
struct CaseResult {
    ExamCase examCase;
    Verdict verdict = Verdict::Pass;
    std::string reason; // the first reason at the verdict's level
    std::vector<std::string> warnings; // near misses of a pass
    std::vector<std::pair<std::string, double>> figures;
    std::vector<ExpectationResult> expectations;
    std::chrono::milliseconds duration{ 0 };
    // The wire in the case's time: the transcripts' entries of the case, each with "ms" from the
    // case's start.
    JsonValue transcript = JsonValue::array();
    JsonValue findings = JsonValue::array();
    JsonValue stateBefore = JsonValue::null();
    JsonValue stateAfter = JsonValue::null();
    std::optional<ClientRunResult> client;
    // A scenario file that reproduces the case's stimuli outside the exam; null when it has none.
    JsonValue replay = JsonValue::null();
};

// How the exam reached the client.
enum class AttachMode { Launch, Wait };

// The whole run: every case chosen, in order, and how it ended.
struct ExamResult {
    std::string profile;
    AttachMode mode = AttachMode::Launch;
    std::string clientCommand;
    bool strict = false;
    double patience = 1.0;
    double speed = 1.0;
    std::int64_t startedMs = 0; // wall clock, milliseconds since the epoch
    std::chrono::milliseconds duration{ 0 };
    std::vector<CaseResult> cases;
    bool cancelled = false;
    // The exam could not run at all (no client came, the device could not start); empty: it ran.
    std::string couldNotRun;
};

} // namespace kelvara::sim
