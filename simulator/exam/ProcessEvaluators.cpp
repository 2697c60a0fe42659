/*
 * Two evaluators of the client's process, both judged from the timeline's launch, end and exit
 * records. AliveEvaluator fails when the process ended by itself inside the window, and passes
 * once the window is over without that. UnregisterOnExitEvaluator looks at the registrations the
 * device still held when the process exited: none standing passes and any standing fails. It is
 * inconclusive when the client never registered, held nothing to unregister, or was not asked to
 * end by the case's end.
 */
#include "exam/Evaluators.h"

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// The client's process runs through the window: it neither crashes nor ends by itself on what the
// case did to it.
class AliveEvaluator : public Evaluator
{
public:
    explicit AliveEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_expected, context);
        const std::string expected = "the client's process runs " + window.text;
        // The result is an error, not a fail: without a launched process there is no process of
        // the client's to judge.
        if (!timeline.launched) {
            return decided(Verdict::Error, "the exam did not start the client's process", expected);
        }
        // Ending because the exam asked is no end of the client's own.
        const bool ownEnd
            = timeline.clientEnded && (!timeline.endRequested || *timeline.clientEnded < *timeline.endRequested);
        // Checked before the window's start is known: a missing start or end leaves that bound
        // open, so an own end before the chain completes also fails.
        if (ownEnd && (!window.start || *timeline.clientEnded >= *window.start)
            && (!window.end || *timeline.clientEnded <= *window.end)) {
            return decided(Verdict::Fail,
                "the client's process ended by itself at " + secondsText(*timeline.clientEnded) + " ("
                    + timeline.clientEnd + ")",
                expected);
        }
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        // No own end so far, but the window is still open, so a pass must wait.
        if (!window.over(context)) {
            return {};
        }
        // The window is over with no own end of the process inside it.
        return decided(Verdict::Pass, {}, expected, "it ran to " + secondsText(*window.end));
    }

private:
    const CaseExpectation m_expected;
};

// The client unregisters before its process ends: asked to end (SIGTERM), it leaves no registration
// standing, so that the device does not keep notifying a listener that is gone.
class UnregisterOnExitEvaluator : public Evaluator
{
public:
    explicit UnregisterOnExitEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        // Here the within time is the grace the client has to unregister and end, scaled by
        // onClient.
        const Ms grace = context.onClient(*m_expected.within);
        const std::string expected = "asked to end, the client unregisters and ends within " + secondsText(grace);
        if (!timeline.launched) {
            return decided(Verdict::Error, "the exam did not start the client's process", expected);
        }
        // Without an exit record it waits. At the case's end it is inconclusive only if no end was
        // ever asked for.
        if (!timeline.registrationsAtExit) {
            return context.ending && !timeline.endRequested
                ? decided(Verdict::Inconclusive, "the client's process was not asked to end", expected)
                : Judgement{};
        }
        const std::vector<std::string> &standing = *timeline.registrationsAtExit;
        const Ms asked = timeline.endRequested.value_or(Ms(0));
        // UNREGISTERs are counted from the ask, or from the process's own end when that came
        // first. Ended at 6 s and asked at 9 s counts from 6 s.
        const Ms from = timeline.clientEnded && *timeline.clientEnded < asked ? *timeline.clientEnded : asked;
        const std::size_t unregistered = timeline.countRequests({ "UNREGISTER" }, from, context.now);
        std::string seen = "UNREGISTER x" + std::to_string(unregistered) + "; the process: " + timeline.clientEnd;
        if (standing.empty()) {
            // With nothing standing and no registration ever made, there was nothing to
            // unregister.
            if (!timeline.registered()) {
                return decided(Verdict::Inconclusive, "the client never registered", expected, seen);
            }
            // No UNREGISTER anywhere in the case, yet nothing standing: the device had dropped the
            // registration, so nothing shows the client would have unregistered.
            if (unregistered == 0 && timeline.countRequests({ "UNREGISTER" }, Ms(0), context.now) == 0) {
                return decided(Verdict::Inconclusive,
                    "the client held no registration when it was asked to end (the device had forgotten it)", expected,
                    seen);
            }
            return decided(Verdict::Pass, {}, expected, seen);
        }
        // Lists the standing registrations, comma-separated, in the failure reason.
        std::string registrations;
        for (const std::string &registration : standing) {
            registrations += (registrations.empty() ? "" : ", ") + registration;
        }
        return decided(Verdict::Fail,
            "the client's process ended (" + timeline.clientEnd + ") with its registration " + registrations
                + " standing: it sent no UNREGISTER",
            expected, seen);
    }

private:
    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeAliveEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<AliveEvaluator>(expected);
}

std::unique_ptr<Evaluator> makeUnregisterOnExitEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<UnregisterOnExitEvaluator>(expected);
}

} // namespace kelvara::sim
