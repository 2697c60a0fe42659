#include "exam/Evaluators.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// How long before a change the exam hears of it the change may already be in the list: the device
// stores a change, then tells its listeners. A fetch read that close before a change the client
// missed may or may not hold it, and the verdict does not hang on it.
constexpr Ms kChangeRace{ 20 };

// The client holds the device's current list: it fetched the list whole after every change it
// missed (a notification it did not get, or a change while it had no registration), or missed none.
class ConvergenceEvaluator : public Evaluator
{
public:
    explicit ConvergenceEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const Ms within = context.onClient(*m_expected.within);
        const std::string expected = "within " + secondsText(within) + " after " + chainText(m_expected.after)
            + ", the client holds the current list";
        const ChainTimes chain = resolveChain(m_expected.after, context);
        if (!chain.last) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + chain.pending + "\" never came, so whether the client caught up could not be observed",
                       expected)
                                  : Judgement{};
        }
        const Ms from = *chain.last;
        const Ms deadline = from + within;
        const Ms horizon = std::min(context.now, deadline);
        const std::vector<Miss> misses = missesOf(timeline);
        std::vector<Ms> fetches;
        for (const WireEvent &event : timeline.wire) {
            if (event.kind == WireEvent::Kind::Request && event.type == "GETPATIENTS" && event.outcome == "answered"
                && event.whole() && event.reply) {
                fetches.push_back(event.at);
            }
        }
        // The moments at which the client's knowledge changes: the window's start and each fetch in it.
        std::vector<Ms> moments = { from };
        for (const Ms fetch : fetches) {
            if (fetch > from && fetch <= horizon) {
                moments.push_back(fetch);
            }
        }
        bool onlyAmbiguous = false;
        for (const Ms moment : moments) {
            const Standing standing = standingAt(moment, misses, fetches);
            if (!standing.missed) {
                if (!standing.ambiguous) {
                    return decided(Verdict::Pass, {}, expected,
                        moment == from ? std::string("it missed no change, or had caught up already")
                                       : "it fetched the list at " + secondsText(moment));
                }
                onlyAmbiguous = true;
            }
        }
        if (context.now < deadline && !context.ending) {
            return {};
        }
        const Standing standing = standingAt(horizon, misses, fetches);
        const std::string seen = activityText(timeline, from, horizon);
        if (onlyAmbiguous) {
            return decided(Verdict::Inconclusive,
                "the client fetched the list within milliseconds of a change it missed: whether that list held the "
                "change cannot be told",
                expected, seen);
        }
        if (context.now < deadline) {
            return decided(Verdict::Inconclusive,
                "the case ended " + secondsText(context.now - from) + " after " + chainText(m_expected.after)
                    + ", before the deadline, with the client behind: it missed " + standing.missed->what,
                expected, seen);
        }
        std::string last = "and never fetched the list";
        if (!fetches.empty()) {
            last = "and last fetched the list whole at " + secondsText(fetches.back());
        }
        return decided(Verdict::Fail,
            "the client does not hold the device's list " + secondsText(within) + " after "
                + chainText(m_expected.after) + ": it missed " + standing.missed->what + " " + last,
            expected, seen);
    }

private:
    struct Miss {
        Ms at{ 0 }; // when the client missed it
        Ms changedAt{ 0 }; // when the exam heard of the change
        std::string what;
    };
    struct Standing {
        const Miss *missed = nullptr; // the first change missed and not fetched since
        bool ambiguous = false; // every miss is covered only by a fetch that raced its change
    };

    std::vector<Miss> missesOf(const CaseTimeline &timeline) const
    {
        std::vector<Miss> misses;
        if (!timeline.listEmptyAtStart) {
            misses.push_back({ Ms(0), Ms(0), "the list it had to fetch when it came" });
        }
        for (const WireEvent &event : timeline.wire) {
            if (event.kind != WireEvent::Kind::Notification || event.type != "UPDATEPATIENT") {
                continue;
            }
            const bool lost
                = event.outcome != "delivered" || event.faultKind == "drop" || event.faultKind == "malformed";
            if (!lost) {
                continue;
            }
            // The change it announced: the last one the exam heard of before it was sent.
            Ms changed = event.at;
            for (const CaseTimeline::ListChange &change : timeline.listChanges) {
                if (change.at <= event.at) {
                    changed = change.at;
                }
            }
            const std::string how = event.outcome != "delivered" ? event.outcome
                : event.faultKind == "drop"                      ? std::string("dropped by the case's fault")
                                                                 : std::string("garbled by the case's fault");
            misses.push_back(
                { event.at, changed, "the patient notification at " + secondsText(event.at) + " (" + how + ")" });
        }
        for (const CaseTimeline::ListChange &change : timeline.listChanges) {
            if (!change.clientRegistered) {
                misses.push_back({ change.at, change.at,
                    "the change of the list at " + secondsText(change.at) + ", made while it had no registration" });
            }
        }
        std::sort(misses.begin(), misses.end(), [](const Miss &a, const Miss &b) { return a.at < b.at; });
        return misses;
    }

    static Standing standingAt(Ms moment, const std::vector<Miss> &misses, const std::vector<Ms> &fetches)
    {
        Standing standing;
        for (const Miss &miss : misses) {
            if (miss.at > moment) {
                break;
            }
            bool covered = false;
            bool raced = false;
            for (const Ms fetch : fetches) {
                if (fetch > moment) {
                    break;
                }
                if (fetch >= miss.changedAt) {
                    covered = true;
                } else if (fetch + kChangeRace >= miss.changedAt) {
                    raced = true;
                }
            }
            if (!covered && raced) {
                standing.ambiguous = true;
            } else if (!covered) {
                standing.missed = &miss;
                return standing;
            }
        }
        return standing;
    }

    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeConvergenceEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<ConvergenceEvaluator>(expected);
}

} // namespace kelvara::sim
