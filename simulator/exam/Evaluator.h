#pragma once

#include "exam/CaseTimeline.h"
#include "exam/ExamCase.h"
#include "exam/Verdict.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// What an evaluator looks at: the case's observations so far, the case's time now, and whether the
// case ends (every evaluator then decides).
struct EvalContext {
    const CaseTimeline &timeline;
    std::chrono::milliseconds now{ 0 };
    bool ending = false;
    // Times the case gives on the client (within, for, "+2s") are multiplied by this.
    double patience = 1.0;

    std::chrono::milliseconds onClient(std::chrono::milliseconds time) const;
};

// An evaluator's word on its expectation.
struct Judgement {
    bool decided = false;
    // When decided: Pass, Fail (a "should" case turns it into non-strict), Inconclusive or
    // Informational (a figure); Error when the expectation cannot be judged at all.
    Verdict verdict = Verdict::Pass;
    std::string reason; // why it failed or could not be judged
    std::string expected; // what the case expects, for a person
    std::string seen; // what the client did
    // A pass with little to spare: the share of the deadline used (0.94), above kNearMiss.
    std::optional<double> nearMiss;
    std::vector<std::pair<std::string, double>> figures;
};

// A pass that used more than this share of its deadline carries a warning.
inline constexpr double kNearMiss = 0.9;

// Judges one expectation of a case. judge() looks at the whole timeline each time it is asked, so
// an evaluator keeps no state of its own and a test hands it a timeline and reads its verdict.
class Evaluator
{
public:
    virtual ~Evaluator() = default;
    virtual Judgement judge(const EvalContext &context) const = 0;
};

// The evaluator of the expectation's kind.
std::unique_ptr<Evaluator> makeEvaluator(const CaseExpectation &expected);

// Where an anchor chain stands: the time of its first point (the stimulus) and of its last (when the
// client could know), each once found; `pending` names the first point not found yet.
struct ChainTimes {
    std::optional<std::chrono::milliseconds> first;
    std::optional<std::chrono::milliseconds> last;
    std::string pending;
};
ChainTimes resolveChain(const AnchorChain &chain, const EvalContext &context);
// The chain as the case wrote it: "step:1 > refused".
std::string chainText(const AnchorChain &chain);

} // namespace kelvara::sim
