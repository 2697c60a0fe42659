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
    explicit FigureEvaluator(const ExpectationSpec &spec)
        : m_spec(spec)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        return m_spec.measure == ExpectationSpec::Measure::TimeTo ? timeTo(context) : inWindow(context);
    }

private:
    Judgement figure(double value, std::string expected, std::string seen) const
    {
        Judgement judgement = decided(Verdict::Informational, {}, std::move(expected), std::move(seen));
        judgement.figures.emplace_back(m_spec.name, value);
        return judgement;
    }

    Judgement timeTo(const EvalContext &context) const
    {
        const std::string what = typesText(m_spec.types);
        const std::string expected = m_spec.name + ": the time from " + chainText(m_spec.after) + " to " + what;
        const ChainTimes chain = resolveChain(m_spec.after, context);
        if (!chain.last) {
            return context.ending
                ? decided(Verdict::Informational, "\"" + chain.pending + "\" never came: no figure", expected)
                : Judgement{};
        }
        if (const WireEvent *request = context.timeline.firstRequest(m_spec.types, *chain.first)) {
            const Ms time = std::max(Ms(0), request->at - *chain.last);
            return figure(static_cast<double>(time.count()), expected, what + " after " + secondsText(time));
        }
        const bool late = m_spec.within && context.now > *chain.last + context.onClient(*m_spec.within);
        if (context.ending || late) {
            return decided(Verdict::Informational, "no " + what + " came: no figure", expected);
        }
        return {};
    }

    Judgement inWindow(const EvalContext &context) const
    {
        const ExpectationWindow window = windowOf(m_spec, context);
        const std::string what = typesText(m_spec.types);
        const bool rate = m_spec.measure == ExpectationSpec::Measure::Rate;
        const std::string expected
            = m_spec.name + ": " + (rate ? "the rate of " : "the count of ") + what + " " + window.text;
        if (!window.start) {
            return context.ending
                ? decided(Verdict::Informational, "\"" + window.pending + "\" never came: no figure", expected)
                : Judgement{};
        }
        if (!window.over(context)) {
            return {};
        }
        const double count
            = static_cast<double>(context.timeline.countRequests(m_spec.types, *window.start, *window.end));
        const Ms span = *window.end - *window.start;
        if (!rate) {
            return figure(count, expected, what + " x" + std::to_string(static_cast<long long>(count)));
        }
        if (span <= Ms(0)) {
            return decided(Verdict::Informational, "the window was empty: no figure", expected);
        }
        const double perSecond = count * 1000.0 / static_cast<double>(span.count());
        char text[64];
        std::snprintf(text, sizeof text, "%.2f a second", perSecond);
        return figure(perSecond, expected,
            what + " x" + std::to_string(static_cast<long long>(count)) + " in " + secondsText(span) + ": " + text);
    }

    const ExpectationSpec m_spec;
};

} // namespace

std::unique_ptr<Evaluator> makeFigureEvaluator(const ExpectationSpec &spec)
{
    return std::make_unique<FigureEvaluator>(spec);
}

} // namespace kelvara::sim
