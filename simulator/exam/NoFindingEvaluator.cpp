/*
 * Passes when the device's conformance report holds no finding of the expected rules inside the
 * window. It fails on the first such finding, naming its severity, time and example. Findings are
 * checked before the window is over, so a fail comes as soon as one is seen, while a pass waits
 * for the window's end. With an observing type, a pass also needs enough requests of that type in
 * the window; otherwise the result is inconclusive.
 */
#include "exam/Evaluators.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// No conformance finding of the rules in the window: the device's own report on the client, which
// judges each rule by what the client could know (docs/conformance.md).
class NoFindingEvaluator : public Evaluator
{
public:
    explicit NoFindingEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_expected, context);
        std::string rules;
        // The rules are joined with commas in the expected text.
        for (const std::string &rule : m_expected.rules) {
            rules += (rules.empty() ? "" : ", ") + rule;
        }
        const std::string expected = "no conformance finding of " + rules + " " + window.text;
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        for (const CaseTimeline::Finding &finding : timeline.findings) {
            const bool mine
                = std::find(m_expected.rules.begin(), m_expected.rules.end(), finding.rule) != m_expected.rules.end();
            // Only findings of the listed rules count, and only those within [start, seenUntil].
            // The seen text points to the rule's section of the conformance document.
            if (mine && finding.at >= *window.start && finding.at <= window.seenUntil(context)) {
                return decided(Verdict::Fail,
                    finding.severity + " " + finding.rule + " at " + secondsText(finding.at) + ": " + finding.example,
                    expected, "docs/conformance.md#" + finding.rule);
            }
        }
        // No finding yet, but the window is still open, so a pass must wait.
        if (!window.over(context)) {
            return {};
        }
        const Ms end = *window.end;
        if (m_expected.observingType) {
            const std::size_t seen = timeline.countRequests({ *m_expected.observingType }, *window.start, end);
            // With observingAtLeast 3 and two requests of that type, the result is inconclusive,
            // not a pass.
            if (seen < m_expected.observingAtLeast) {
                return decided(Verdict::Inconclusive,
                    "the client sent " + std::to_string(seen) + " " + *m_expected.observingType + " in the window ("
                        + std::to_string(m_expected.observingAtLeast) + " needed), so the rules had nothing to judge",
                    expected, activityText(timeline, *window.start, end));
            }
        }
        return decided(Verdict::Pass, {}, expected, "no such finding; " + activityText(timeline, *window.start, end));
    }

private:
    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeNoFindingEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<NoFindingEvaluator>(expected);
}

} // namespace kelvara::sim
