/*
 * Checks each notification the device sent in the window. One that was not delivered fails the
 * case at once. One delivered later than the within time also fails it, unless the case's own
 * fault delayed it. Notifications the fault dropped are skipped, as are ones not yet done. Once
 * the window is over, at least one taken notification passes, and the slowest share above
 * kNearMiss is kept as a near miss; none taken is inconclusive.
 */
#include "exam/Evaluators.h"

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// Every notification of the window taken: the device connected and wrote it whole, each within the
// time given. A notification that the case's own fault dropped is not the client's to take.
class NotificationsEvaluator : public Evaluator
{
public:
    explicit NotificationsEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_expected, context);
        // The expectation must carry a within time; it is scaled by onClient.
        const Ms within = context.onClient(*m_expected.within);
        const std::string expected
            = "every notification taken, each within " + secondsText(within) + ", " + window.text;
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        std::size_t taken = 0;
        std::optional<double> slowest;
        for (const WireEvent &event : timeline.wire) {
            if (event.kind != WireEvent::Kind::Notification || event.at < *window.start
                || event.at > window.seenUntil(context) || event.faultKind == "drop") {
                continue;
            }
            const std::string which = "the " + (event.type.empty() ? std::string("") : event.type + " ")
                + "notification at " + secondsText(event.at);
            // A notification still under way neither fails nor counts. If it never finishes, it
            // stays out of taken.
            if (!event.doneAt) {
                continue;
            }
            // Any outcome but delivered fails, and the outcome's name also serves as the anchor
            // into the conformance document.
            if (event.outcome != "delivered") {
                return decided(Verdict::Fail, which + " was not taken: " + event.outcome + " (" + event.detail + ")",
                    expected, "docs/conformance.md#" + event.outcome);
            }
            const Ms took = *event.doneAt - event.at;
            // A delay that the case's fault put on it is the device's, not the client's.
            if (event.faultKind != "delay" && took > within) {
                return decided(Verdict::Fail, which + " took " + secondsText(took) + " to take", expected);
            }
            // 1.6 s taken of a 2 s within gives 0.8. It is kept only when it is above kNearMiss
            // and is the largest so far, and never for a fault's delay.
            const double share = static_cast<double>(took.count()) / static_cast<double>(within.count());
            if (event.faultKind != "delay" && share > kNearMiss && (!slowest || share > *slowest)) {
                slowest = share;
            }
            ++taken;
        }
        if (!window.over(context)) {
            return {};
        }
        // A window with nothing delivered says nothing of the client, so the result is
        // inconclusive rather than a pass.
        if (taken == 0) {
            return decided(Verdict::Inconclusive, "no notification went to the client in the window", expected);
        }
        Judgement judgement = decided(Verdict::Pass, {}, expected, std::to_string(taken) + " notifications taken");
        judgement.nearMiss = slowest;
        return judgement;
    }

private:
    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeNotificationsEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<NotificationsEvaluator>(expected);
}

} // namespace kelvara::sim
