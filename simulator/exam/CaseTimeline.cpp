/*
 * Answers the evaluators' questions about one case's timeline by scanning its vectors in full:
 * when a step first ran, which answered requests of given types arrived and when, when the client
 * became registered, and when the fault rules were gone. Every time is in milliseconds from the
 * case's start.
 */
#include "exam/CaseTimeline.h"

#include <algorithm>
#include <cstdio>

namespace kelvara::sim {

bool WireEvent::isRequest(const std::vector<std::string> &types) const
{
    // Only requests and discovery datagrams count; notifications and faults never do, whatever
    // their type.
    if (kind != Kind::Request && kind != Kind::Discovery) {
        return false;
    }
    return outcome == "answered" && std::find(types.begin(), types.end(), type) != types.end();
}

std::optional<CaseTimeline::Ms> CaseTimeline::stepRan(const std::string &label) const
{
    for (const StepRan &run : steps) {
        // A run labelled "3.1, round 2 of 5" matches "3.1", because only the text before the first
        // comma is compared; a label without a comma is compared whole.
        const std::string own = run.label.substr(0, run.label.find(','));
        if (own == label) {
            return run.at;
        }
    }
    return std::nullopt;
}

const WireEvent *CaseTimeline::firstRequest(const std::vector<std::string> &types, Ms from) const
{
    const WireEvent *first = nullptr;
    for (const WireEvent &event : wire) {
        // The scan covers the whole wire and keeps the earliest time, so entries need not be
        // sorted by time; on equal times the earlier entry wins.
        if (event.at >= from && event.isRequest(types) && (first == nullptr || event.at < first->at)) {
            first = &event;
        }
    }
    return first;
}

std::size_t CaseTimeline::countRequests(const std::vector<std::string> &types, Ms from, Ms to) const
{
    return static_cast<std::size_t>(std::count_if(wire.begin(), wire.end(),
        [&](const WireEvent &event) { return event.at >= from && event.at <= to && event.isRequest(types); }));
}

std::optional<CaseTimeline::Ms> CaseTimeline::registered() const
{
    if (registeredBefore) {
        return Ms(0);
    }
    if (const WireEvent *registration = firstRequest({ "REGISTER" }, Ms(0))) {
        return registration->at;
    }
    return std::nullopt;
}

std::optional<CaseTimeline::Ms> CaseTimeline::faultsEnd() const
{
    if (faultRemovals.empty()) {
        return stepsEnd;
    }
    std::optional<Ms> last;
    for (const std::string &label : faultRemovals) {
        const std::optional<Ms> ran = stepRan(label);
        // If any fault-removal step never ran, the faults were never all removed, so there is no
        // end time at all.
        if (!ran) {
            return std::nullopt;
        }
        // The first label is compared against 0. For example, removals that ran at 1200 and 3400
        // give 3400.
        last = std::max(last.value_or(Ms(0)), *ran);
    }
    return last;
}

std::string secondsText(std::chrono::milliseconds time)
{
    char text[32];
    // For example, 2310 ms gives "2.31 s"; the 32 bytes hold any count a 64-bit value can carry.
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(time.count()) / 1000.0);
    return text;
}

} // namespace kelvara::sim
