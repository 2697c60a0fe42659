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
    explicit RequestEvaluator(const ExpectationSpec &spec)
        : m_spec(spec)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const Ms within = context.onClient(*m_spec.within);
        const std::string what = typesText(m_spec.types);
        const std::string expected = what + " within " + secondsText(within) + " after " + chainText(m_spec.after);
        const ChainTimes chain = resolveChain(m_spec.after, context);
        if (!chain.first) {
            if (context.ending) {
                return decided(Verdict::Inconclusive,
                    "\"" + chain.pending + "\" never came, so whether the client sends " + what
                        + " could not be observed",
                    expected);
            }
            return {};
        }
        if (const WireEvent *request = timeline.firstRequest(m_spec.types, *chain.first)) {
            std::string seen = request->type + " at " + secondsText(request->at);
            if (!chain.last) {
                return decided(Verdict::Pass, {}, expected, seen + ", before \"" + chain.pending + "\"");
            }
            const Ms late = request->at - *chain.last;
            seen += late >= Ms(0) ? ", " + secondsText(late) + " after " + chainText(m_spec.after)
                                  : ", before " + chainText(m_spec.after) + " was complete";
            if (late <= within) {
                Judgement judgement = decided(Verdict::Pass, {}, expected, seen);
                const double share = static_cast<double>(late.count()) / static_cast<double>(within.count());
                if (share > kNearMiss) {
                    judgement.nearMiss = share;
                }
                return judgement;
            }
            return decided(Verdict::Fail,
                what + " came " + secondsText(late) + " after " + chainText(m_spec.after) + ", beyond its "
                    + secondsText(within),
                expected, seen);
        }
        if (chain.last && context.now > *chain.last + within) {
            return decided(Verdict::Fail,
                "no " + what + " within " + secondsText(within) + " after " + chainText(m_spec.after) + " ("
                    + secondsText(*chain.last) + ")",
                expected, activityText(timeline, *chain.first, *chain.last + within));
        }
        if (context.ending) {
            if (!chain.last) {
                return decided(Verdict::Inconclusive,
                    "\"" + chain.pending + "\" never came, so whether the client sends " + what
                        + " could not be observed",
                    expected, activityText(timeline, *chain.first, context.now));
            }
            return decided(Verdict::Inconclusive,
                "the case ended " + secondsText(context.now - *chain.last) + " after " + chainText(m_spec.after)
                    + ", before the deadline, without " + what,
                expected, activityText(timeline, *chain.first, context.now));
        }
        return {};
    }

private:
    const ExpectationSpec m_spec;
};

// No request of the types in the window; with "observing", only when the client did enough in it
// for the absence to say something.
class NoRequestEvaluator : public Evaluator
{
public:
    explicit NoRequestEvaluator(const ExpectationSpec &spec)
        : m_spec(spec)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_spec, context);
        const std::string what = typesText(m_spec.types);
        const std::string expected = "no " + what + " " + window.text;
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        if (const WireEvent *request = timeline.firstRequest(m_spec.types, *window.start);
            request != nullptr && request->at <= window.seenUntil(context)) {
            return decided(Verdict::Fail,
                request->type + " at " + secondsText(request->at) + ", " + secondsText(request->at - *window.start)
                    + " into the window",
                expected, activityText(timeline, *window.start, request->at));
        }
        if (!window.over(context)) {
            return {};
        }
        const Ms end = *window.end;
        if (m_spec.observingType) {
            const std::size_t seen = timeline.countRequests({ *m_spec.observingType }, *window.start, end);
            if (seen < m_spec.observingAtLeast) {
                return decided(Verdict::Inconclusive,
                    "the client sent " + std::to_string(seen) + " " + *m_spec.observingType + " in the window ("
                        + std::to_string(m_spec.observingAtLeast) + " needed), so it had nothing to go by",
                    expected, activityText(timeline, *window.start, end));
            }
        }
        return decided(Verdict::Pass, {}, expected, activityText(timeline, *window.start, end));
    }

private:
    const ExpectationSpec m_spec;
};

} // namespace

std::unique_ptr<Evaluator> makeRequestEvaluator(const ExpectationSpec &spec)
{
    return std::make_unique<RequestEvaluator>(spec);
}

std::unique_ptr<Evaluator> makeNoRequestEvaluator(const ExpectationSpec &spec)
{
    return std::make_unique<NoRequestEvaluator>(spec);
}

} // namespace kelvara::sim
