/*
 * Two evaluators of the client's requests against the timeline. RequestEvaluator looks for the
 * first request of the types from the chain's first point and measures its lateness from the
 * chain's last point. Within the deadline it passes, with a near miss above kNearMiss; a request
 * beyond the deadline, or none once the deadline has passed, fails. NoRequestEvaluator fails on
 * the first such request inside the window and passes once the window is over, subject to the
 * observing minimum. Both wait with an empty Judgement and turn inconclusive when the case ends
 * before what they need came.
 */
#include "exam/Evaluators.h"

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// A request within a deadline: counted from the stimulus (the chain's first point), its deadline
// from when the client could know (the chain's last point). A request before the client could know
// is a pass: it came early.
class RequestEvaluator : public Evaluator
{
public:
    explicit RequestEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        // The expectation must carry a within time; it is scaled by onClient.
        const Ms within = context.onClient(*m_expected.within);
        const std::string what = typesText(m_expected.types);
        const std::string expected = what + " within " + secondsText(within) + " after " + chainText(m_expected.after);
        const ChainTimes chain = resolveChain(m_expected.after, context);
        // The stimulus has not come yet: wait, or report inconclusive if the case is ending.
        if (!chain.first) {
            if (context.ending) {
                return decided(Verdict::Inconclusive,
                    "\"" + chain.pending + "\" never came, so whether the client sends " + what
                        + " could not be observed",
                    expected);
            }
            return {};
        }
        // The search starts at the first point, so a request sent between the stimulus and the
        // last point is found.
        if (const WireEvent *request = timeline.firstRequest(m_expected.types, *chain.first)) {
            std::string seen = request->type + " at " + secondsText(request->at);
            if (!chain.last) {
                // The request came while the chain was still incomplete, so it came early and
                // passes.
                return decided(Verdict::Pass, {}, expected, seen + ", before \"" + chain.pending + "\"");
            }
            // Negative when the request came before the last point: last point 4 s and request at
            // 3.5 s give -0.5 s, which passes.
            const Ms late = request->at - *chain.last;
            seen += late >= Ms(0) ? ", " + secondsText(late) + " after " + chainText(m_expected.after)
                                  : ", before " + chainText(m_expected.after) + " was complete";
            if (late <= within) {
                Judgement judgement = decided(Verdict::Pass, {}, expected, seen);
                // The share of the deadline used: 1.8 s of 2 s is 0.9. A negative lateness gives a
                // negative share, never a near miss.
                const double share = static_cast<double>(late.count()) / static_cast<double>(within.count());
                if (share > kNearMiss) {
                    judgement.nearMiss = share;
                }
                return judgement;
            }
            return decided(Verdict::Fail,
                what + " came " + secondsText(late) + " after " + chainText(m_expected.after) + ", beyond its "
                    + secondsText(within),
                expected, seen);
        }
        // The deadline passed with no request. The evidence is the activity from the first point
        // to the deadline.
        if (chain.last && context.now > *chain.last + within) {
            return decided(Verdict::Fail,
                "no " + what + " within " + secondsText(within) + " after " + chainText(m_expected.after) + " ("
                    + secondsText(*chain.last) + ")",
                expected, activityText(timeline, *chain.first, *chain.last + within));
        }
        // The case ended before the deadline, so the absence of the request proves nothing.
        if (context.ending) {
            if (!chain.last) {
                return decided(Verdict::Inconclusive,
                    "\"" + chain.pending + "\" never came, so whether the client sends " + what
                        + " could not be observed",
                    expected, activityText(timeline, *chain.first, context.now));
            }
            return decided(Verdict::Inconclusive,
                "the case ended " + secondsText(context.now - *chain.last) + " after " + chainText(m_expected.after)
                    + ", before the deadline, without " + what,
                expected, activityText(timeline, *chain.first, context.now));
        }
        return {};
    }

private:
    const CaseExpectation m_expected;
};

// No request of the types in the window; with "observing", only when the client did enough in it
// for the absence to say something.
class NoRequestEvaluator : public Evaluator
{
public:
    explicit NoRequestEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_expected, context);
        const std::string what = typesText(m_expected.types);
        const std::string expected = "no " + what + " " + window.text;
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        // The first request from the window's start counts only if it came by seenUntil; a later
        // one lies beyond what the window has seen.
        if (const WireEvent *request = timeline.firstRequest(m_expected.types, *window.start);
            request != nullptr && request->at <= window.seenUntil(context)) {
            return decided(Verdict::Fail,
                request->type + " at " + secondsText(request->at) + ", " + secondsText(request->at - *window.start)
                    + " into the window",
                expected, activityText(timeline, *window.start, request->at));
        }
        // No request so far, but the window is still open, so a pass must wait.
        if (!window.over(context)) {
            return {};
        }
        const Ms end = *window.end;
        if (m_expected.observingType) {
            const std::size_t seen = timeline.countRequests({ *m_expected.observingType }, *window.start, end);
            // With too few requests of the observing type, the absence says nothing, so the result
            // is inconclusive.
            if (seen < m_expected.observingAtLeast) {
                return decided(Verdict::Inconclusive,
                    "the client sent " + std::to_string(seen) + " " + *m_expected.observingType + " in the window ("
                        + std::to_string(m_expected.observingAtLeast) + " needed), so it had nothing to go by",
                    expected, activityText(timeline, *window.start, end));
            }
        }
        return decided(Verdict::Pass, {}, expected, activityText(timeline, *window.start, end));
    }

private:
    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeRequestEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<RequestEvaluator>(expected);
}

std::unique_ptr<Evaluator> makeNoRequestEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<NoRequestEvaluator>(expected);
}

} // namespace kelvara::sim
