/*
 * Measures a figure for the report from the case's timeline; every judgement it gives is
 * informational, never a failure. judge picks timeTo or inWindow by the measure. timeTo measures
 * from the after-chain's last point to the first matching request; inWindow counts matching
 * requests in the window, or gives their rate a second. Each returns an empty Judgement while it
 * must wait, and an informational one without a figure when the chain or the request never came.
 * figure files the value under the expectation's name.
 */
#include "exam/Evaluators.h"

#include <cstdio>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// A figure for the report, never a failure: the time from a point to a request, or the rate or count
// of requests in a window.
class FigureEvaluator : public Evaluator
{
public:
    explicit FigureEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        // Every measure but TimeTo goes to inWindow, which tells Rate from a count.
        return m_expected.measure == CaseExpectation::Measure::TimeTo ? timeTo(context) : inWindow(context);
    }

private:
    Judgement figure(double value, std::string expected, std::string seen) const
    {
        Judgement judgement = decided(Verdict::Informational, {}, std::move(expected), std::move(seen));
        // The figure is keyed by the expectation's name, so each expectation gives at most one
        // value.
        judgement.figures.emplace_back(m_expected.name, value);
        return judgement;
    }

    Judgement timeTo(const EvalContext &context) const
    {
        const std::string what = typesText(m_expected.types);
        const std::string expected = m_expected.name + ": the time from " + chainText(m_expected.after) + " to " + what;
        const ChainTimes chain = resolveChain(m_expected.after, context);
        // An undecided Judgement means judge again later; a missing point is reported only at the
        // case's end.
        if (!chain.last) {
            return context.ending
                ? decided(Verdict::Informational, "\"" + chain.pending + "\" never came: no figure", expected)
                : Judgement{};
        }
        // The search starts at the chain's first point, so a request sent before the last point is
        // found too. The clamp below turns such an early request into 0 ms.
        if (const WireEvent *request = context.timeline.firstRequest(m_expected.types, *chain.first)) {
            const Ms time = std::max(Ms(0), request->at - *chain.last);
            return figure(static_cast<double>(time.count()), expected, what + " after " + secondsText(time));
        }
        // Without a within time it waits for the case's end. With one, it gives up once now passes
        // the last point plus within, scaled by onClient.
        const bool late = m_expected.within && context.now > *chain.last + context.onClient(*m_expected.within);
        if (context.ending || late) {
            return decided(Verdict::Informational, "no " + what + " came: no figure", expected);
        }
        return {};
    }

    Judgement inWindow(const EvalContext &context) const
    {
        const ExpectationWindow window = windowOf(m_expected, context);
        const std::string what = typesText(m_expected.types);
        const bool rate = m_expected.measure == CaseExpectation::Measure::Rate;
        const std::string expected
            = m_expected.name + ": " + (rate ? "the rate of " : "the count of ") + what + " " + window.text;
        if (!window.start) {
            return context.ending
                ? decided(Verdict::Informational, "\"" + window.pending + "\" never came: no figure", expected)
                : Judgement{};
        }
        // Counted only once the window is over, so the count covers the whole window.
        if (!window.over(context)) {
            return {};
        }
        const double count
            = static_cast<double>(context.timeline.countRequests(m_expected.types, *window.start, *window.end));
        const Ms span = *window.end - *window.start;
        if (!rate) {
            return figure(count, expected, what + " x" + std::to_string(static_cast<long long>(count)));
        }
        // A zero span, which the max clamps in windowOf can give, would divide by zero here. A
        // plain count needs no span and is given even for an empty window.
        if (span <= Ms(0)) {
            return decided(Verdict::Informational, "the window was empty: no figure", expected);
        }
        // 12 requests in 4000 ms give 12 * 1000 / 4000 = 3.00 a second.
        const double perSecond = count * 1000.0 / static_cast<double>(span.count());
        char text[64];
        std::snprintf(text, sizeof text, "%.2f a second", perSecond);
        return figure(perSecond, expected,
            what + " x" + std::to_string(static_cast<long long>(count)) + " in " + secondsText(span) + ": " + text);
    }

    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeFigureEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<FigureEvaluator>(expected);
}

} // namespace kelvara::sim
