/*
 * Helpers the evaluators share: the window an expectation is judged over, a decided judgement, and
 * texts for request types and wire activity. windowOf resolves the expectation's after-chain to a
 * start, then takes an end from lasting, from until, or from the case's end. Evaluators then ask
 * over() whether to judge yet and seenUntil() how far to look. While a point has not come, the
 * window carries the pending point's name, so an evaluator can report it when the case ends.
 */
#include "exam/Evaluators.h"

#include <algorithm>

namespace kelvara::sim {

using Ms = std::chrono::milliseconds;

bool ExpectationWindow::over(const EvalContext &context) const
{
    // Over once the case is ending, or once the clock reaches a known end. A window without an end
    // stays open until the case ends.
    return context.ending || (end && context.now >= *end);
}

Ms ExpectationWindow::seenUntil(const EvalContext &context) const
{
    // Keeps a check made before the end to what has happened so far: end 5 s and now 3 s give 3 s.
    return end ? std::min(*end, context.now) : context.now;
}

ExpectationWindow windowOf(const CaseExpectation &expected, const EvalContext &context)
{
    ExpectationWindow window;
    const ChainTimes after = resolveChain(expected.after, context);
    window.text = "from " + chainText(expected.after);
    // No start yet: only the pending point's name is carried, and start and end stay empty.
    if (!after.last) {
        window.pending = after.pending;
        return window;
    }
    window.start = after.last;
    if (expected.lasting) {
        window.end = *window.start + context.onClient(*expected.lasting);
        window.text += " for " + secondsText(context.onClient(*expected.lasting));
    } else if (expected.until) {
        window.text += " until " + chainText(*expected.until);
        const ChainTimes until = resolveChain(*expected.until, context);
        if (until.last) {
            // An until point before the start gives an empty window, not a negative one: start 4 s
            // and until 3 s give end 4 s.
            window.end = std::max(*until.last, *window.start);
        } else if (!context.ending) {
            window.pending = until.pending;
        }
    } else {
        window.text += " to the case's end";
    }
    // An open window closes when the case ends, never before its start: start 2 s and now 9 s give
    // end 9 s.
    if (!window.end && context.ending) {
        window.end = std::max(context.now, *window.start);
    }
    return window;
}

Judgement decided(Verdict verdict, std::string reason, std::string expected, std::string seen)
{
    Judgement judgement;
    judgement.decided = true;
    judgement.verdict = verdict;
    judgement.reason = std::move(reason);
    judgement.expected = std::move(expected);
    judgement.seen = std::move(seen);
    return judgement;
}

std::string typesText(const std::vector<std::string> &types)
{
    std::string text;
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The first type has no separator and the last gets " or ": {A, B, C} gives "A, B or C".
        text += (i == 0 ? "" : i + 1 == types.size() ? " or " : ", ") + types[i];
    }
    return text;
}

std::string activityText(const CaseTimeline &timeline, Ms from, Ms to)
{
    // A vector rather than a map keeps the types in the order they first came.
    std::vector<std::pair<std::string, int>> counts;
    for (const WireEvent &event : timeline.wire) {
        // Counts only requests and discoveries inside [from, to], both ends included.
        if ((event.kind != WireEvent::Kind::Request && event.kind != WireEvent::Kind::Discovery) || event.at < from
            || event.at > to) {
            continue;
        }
        const std::string name = event.type.empty() ? std::string("a request without a type") : event.type;
        const auto known
            = std::find_if(counts.begin(), counts.end(), [&](const auto &count) { return count.first == name; });
        if (known == counts.end()) {
            counts.emplace_back(name, 1);
        } else {
            ++known->second;
        }
    }
    std::string text;
    for (const auto &[name, count] : counts) {
        text += (text.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
    return (text.empty() ? std::string("nothing") : text) + " between " + secondsText(from) + " and " + secondsText(to);
}

} // namespace kelvara::sim
