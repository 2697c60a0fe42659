#pragma once

#include "exam/Evaluator.h"

#include <memory>

namespace kelvara::sim {

// The evaluators of each kind of expectation, one file each; makeEvaluator() picks among them.
std::unique_ptr<Evaluator> makeRequestEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeNoRequestEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeNoFindingEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeNotificationsEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeConvergenceEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeUnregisterOnExitEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeAliveEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeFigureEvaluator(const CaseExpectation &expected);
std::unique_ptr<Evaluator> makeTextEncodingEvaluator(const CaseExpectation &expected);

// The window of an expectation that holds through it: from the last point of `after` to `for`
// later, to `until`, or (without either) to the case's end. Its start and end once known.
struct ExpectationWindow {
    std::optional<std::chrono::milliseconds> start;
    std::optional<std::chrono::milliseconds> end;
    std::string pending; // the anchor not found yet
    // The end has come: the window is over, or the case ends.
    bool over(const EvalContext &context) const;
    // The part of the window seen so far.
    std::chrono::milliseconds seenUntil(const EvalContext &context) const;
    // "from step 2 for 4.00 s", for a person.
    std::string text;
};
ExpectationWindow windowOf(const CaseExpectation &expected, const EvalContext &context);

// A decided judgement.
Judgement decided(Verdict verdict, std::string reason, std::string expected, std::string seen = {});

// The names of `types` joined for a person: "GETPATIENTS or PING".
std::string typesText(const std::vector<std::string> &types);
// What the client sent in [from, to], for a person: "PING x3, GETSTATE x1", or "nothing".
std::string activityText(const CaseTimeline &timeline, std::chrono::milliseconds from, std::chrono::milliseconds to);

} // namespace kelvara::sim
