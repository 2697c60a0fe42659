/*
 * Maps the exam's enums to the text names that case files and reports use, and holds the fixed
 * list of groups. readExamCase compares a case's "capability" text against capabilityName and its
 * "group" against examGroups, so changing a string here changes which case files are accepted.
 */
#include "exam/ExamCase.h"

namespace kelvara::sim {

const char *caseLevelName(CaseLevel level)
{
    switch (level) {
    case CaseLevel::Must:
        return "must";
    case CaseLevel::Should:
        return "should";
    case CaseLevel::Info:
        return "info";
    }
    // Reached only for a value outside the enum's listed levels.
    return "";
}

const char *capabilityName(Capability capability)
{
    switch (capability) {
    case Capability::None:
        // The empty name is also what a case without a "capability" member reads as, so leaving
        // the member out selects None.
        return "";
    case Capability::Discovery:
        return "discovery";
    case Capability::List:
        return "list";
    case Capability::Ping:
        return "ping";
    case Capability::State:
        return "state";
    case Capability::Update:
        return "update";
    case Capability::Stop:
        return "stop";
    case Capability::Queues:
        return "queues";
    }
    return "";
}

std::vector<std::string> capabilityTypes(Capability capability)
{
    switch (capability) {
    case Capability::None:
        return {};
    case Capability::Discovery:
        return { "DISCOVER_REQUEST" };
    case Capability::List:
        return { "GETPATIENTS" };
    case Capability::Ping:
        return { "PING" };
    case Capability::State:
        return { "GETSTATE" };
    case Capability::Update:
        return { "UPDATEPATIENT" };
    case Capability::Stop:
        // Two request types: either pausing or resuming the device shows the capability.
        return { "STOP", "ENDSTOP" };
    case Capability::Queues:
        return { "SETQUEUES" };
    }
    return {};
}

const char *expectationKindName(CaseExpectation::Kind kind)
{
    using Kind = CaseExpectation::Kind;
    switch (kind) {
    case Kind::Request:
        return "request";
    case Kind::NoRequest:
        return "noRequest";
    case Kind::NoFinding:
        return "noFinding";
    case Kind::NotificationsTaken:
        return "notificationsTaken";
    case Kind::Converges:
        return "converges";
    case Kind::UnregisterOnExit:
        return "unregisterOnExit";
    case Kind::Alive:
        return "alive";
    case Kind::Figure:
        return "figure";
    case Kind::TextEncoding:
        return "textEncoding";
    }
    return "";
}

const std::vector<std::string> &examGroups()
{
    // Built once, on the first call; the order is the order the exam runs and lists groups in.
    static const std::vector<std::string> kGroups
        = { "discovery", "registration", "list", "notifications", "states", "bad-replies", "text", "updates" };
    return kGroups;
}

} // namespace kelvara::sim
