/*
 * Turns a case's time points into moments on its timeline and picks the evaluator for each kind of
 * expectation. resolveChain walks an anchor chain in order and hands each anchor the time found
 * for the one before it, so every point is searched only from its predecessor on. anchorTime does
 * the lookup for each anchor kind against the CaseTimeline. onClient scales the times a case gives
 * on the client by the exam's patience, and makeEvaluator dispatches to the factories of
 * Evaluators.h.
 */
#include "exam/Evaluator.h"

#include "exam/Evaluators.h"

#include <algorithm>
#include <cmath>

namespace kelvara::sim {

using Ms = std::chrono::milliseconds;

Ms EvalContext::onClient(Ms time) const
{
    // The result is rounded to the nearest millisecond, with halves rounded away from zero: 2000
    // ms at patience 1.5 gives 3000 ms, and 333 ms at 1.5 gives 499.5, which becomes 500 ms.
    return Ms(static_cast<std::int64_t>(std::llround(static_cast<double>(time.count()) * patience)));
}

namespace {

// Returns nullopt while the point has not been seen, and resolveChain then reports that anchor as
// pending.
std::optional<Ms> anchorTime(const Anchor &anchor, Ms from, const EvalContext &context)
{
    const CaseTimeline &timeline = context.timeline;
    // A point that comes once: one that came before `from` counts as come at `from`.
    const auto once = [from](std::optional<Ms> time) -> std::optional<Ms> {
        return time ? std::optional<Ms>(std::max(*time, from)) : std::nullopt;
    };
    switch (anchor.kind) {
    case Anchor::Kind::Start:
        return from;
    case Anchor::Kind::Registered:
        // After another point, a registration after it: after a restart, the client's new one.
        if (from == Ms(0)) {
            return timeline.registered();
        }
        if (const WireEvent *registration = timeline.firstRequest({ "REGISTER" }, from)) {
            return registration->at;
        }
        return std::nullopt;
    case Anchor::Kind::Ready:
        return once(timeline.ready);
    case Anchor::Kind::Step:
        return once(timeline.stepRan(anchor.step));
    case Anchor::Kind::StepsEnd:
        return once(timeline.stepsEnd);
    case Anchor::Kind::FaultsEnd:
        return once(timeline.faultsEnd());
    case Anchor::Kind::Request:
        if (const WireEvent *request = timeline.firstRequest({ anchor.type }, from)) {
            return request->at;
        }
        return std::nullopt;
    case Anchor::Kind::Refused:
        // Scans the wire in its stored order and takes the first request from `from` on that was
        // refused as not registered.
        for (const WireEvent &event : timeline.wire) {
            if (event.kind == WireEvent::Kind::Request && event.at >= from && event.outcome == "not-registered") {
                return event.at;
            }
        }
        return std::nullopt;
    case Anchor::Kind::Notification:
        for (const WireEvent &event : timeline.wire) {
            if (event.kind == WireEvent::Kind::Notification && event.at >= from) {
                return event.at;
            }
        }
        return std::nullopt;
    case Anchor::Kind::Later:
        // Never pending: "+2s" after a point at 5000 ms with patience 1.0 resolves to 7000 ms,
        // even if that moment has not come yet.
        return from + context.onClient(anchor.delay);
    }
    return std::nullopt;
}

} // namespace

ChainTimes resolveChain(const AnchorChain &chain, const EvalContext &context)
{
    // The first anchor is searched from the case's start at 0 ms. For ["step:1","refused"] with
    // step 1 at 4000 ms and a refusal at 4300 ms, first is 4000 and last is 4300. With no refusal
    // yet, first and last stay at 4000 and pending is "refused". An empty chain leaves all three
    // empty.
    ChainTimes times;
    Ms from(0);
    for (const Anchor &anchor : chain) {
        const std::optional<Ms> time = anchorTime(anchor, from, context);
        if (!time) {
            times.pending = anchor.text;
            return times;
        }
        if (!times.first) {
            times.first = time;
        }
        times.last = time;
        from = *time;
    }
    return times;
}

std::string chainText(const AnchorChain &chain)
{
    std::string text;
    for (const Anchor &anchor : chain) {
        // The anchors' written texts are joined with " > ", giving "step:1 > refused".
        text += (text.empty() ? "" : " > ") + anchor.text;
    }
    return text;
}

std::unique_ptr<Evaluator> makeEvaluator(const CaseExpectation &expected)
{
    using Kind = CaseExpectation::Kind;
    switch (expected.kind) {
    case Kind::Request:
        return makeRequestEvaluator(expected);
    case Kind::NoRequest:
        return makeNoRequestEvaluator(expected);
    case Kind::NoFinding:
        return makeNoFindingEvaluator(expected);
    case Kind::NotificationsTaken:
        return makeNotificationsEvaluator(expected);
    case Kind::Converges:
        return makeConvergenceEvaluator(expected);
    case Kind::UnregisterOnExit:
        return makeUnregisterOnExitEvaluator(expected);
    case Kind::Alive:
        return makeAliveEvaluator(expected);
    case Kind::Figure:
        return makeFigureEvaluator(expected);
    case Kind::TextEncoding:
        return makeTextEncodingEvaluator(expected);
    }
    // Reached only for a value outside the enum's listed kinds.
    return nullptr;
}

} // namespace kelvara::sim
