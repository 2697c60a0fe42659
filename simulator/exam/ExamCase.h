#pragma once

#include "common/JsonValue.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvara::sim {

// How much a case's expectations weigh: a "must" violated fails the case, a "should" missed makes
// it non-strict (a failure only under --strict), an "info" case gives figures and never fails.
enum class CaseLevel { Must, Should, Info };

// What a client must use for a case to apply to it, inferred from what the client did during the
// case (never from a form the user fills in): the requests it sent, or discovery datagrams.
enum class Capability {
    None, // every client: a registered one
    Discovery, // it searched with DISCOVER_REQUEST
    List, // it fetched the patient list (GETPATIENTS)
    Ping, // it sent PING
    State, // it asked the state (GETSTATE)
    Update, // it changed a patient (UPDATEPATIENT)
    Stop, // it paused or resumed the device (STOP, ENDSTOP)
    Queues, // it set its queues (SETQUEUES)
};

const char *caseLevelName(CaseLevel level);
const char *capabilityName(Capability capability);
// The requests (or, for discovery, the datagram type) whose use shows the capability.
std::vector<std::string> capabilityTypes(Capability capability);

// A point in a case's time, found in what the exam saw. A chain of them is searched in turn, each
// after the one before: ["step:1","refused"] is the first request refused as unregistered after
// step 1 ran.
struct Anchor {
    enum class Kind {
        Start, // the case's start: the client launched, or the case began with a waiting client
        Registered, // the client's first REGISTER that the device answered (or the case's start when
                    // it was registered before)
        Ready, // the case's steps began (see ExamCase::start)
        Step, // step `step` ran (its first run), as a scenario labels it: "2", "3.1"
        StepsEnd, // the case's steps finished
        FaultsEnd, // the last removeFaults step ran; the steps' end when there is none
        Request, // a request of `type` that the device answered
        Refused, // a request refused because the client is not registered
        Notification, // a notification was sent to the client
        Later, // `delay` later (real time, times the exam's patience)
    };
    Kind kind = Kind::Start;
    std::string step;
    std::string type;
    std::chrono::milliseconds delay{ 0 };
    std::string text; // as the case wrote it
};
using AnchorChain = std::vector<Anchor>;

// One expectation: an observation on the wire with a deadline, judged by an evaluator of its kind
// (exam/Evaluator.h). Times given by the case on the client (within, for, Later anchors) are real
// time, times the exam's patience.
struct CaseExpectation {
    enum class Kind {
        Request, // a request of `types` within `within` after `after`
        NoRequest, // no request of `types` in the window
        NoFinding, // no conformance finding of `rules` in the window
        NotificationsTaken, // every notification in the window delivered, each within `within`
        Converges, // within `within` after `after`, the client holds the device's current list
        UnregisterOnExit, // UNREGISTER before the client's process ends (launch only)
        Alive, // the client's process runs through the window (launch only)
        Figure, // a figure: time to a request, a rate, a count
        TextEncoding, // every request in 7-bit ASCII or Windows-1250, never raw UTF-8 beyond ASCII
    };
    enum class Measure { TimeTo, Rate, Count };

    Kind kind = Kind::Request;
    // Where the window starts: the observation counts from the chain's first point (the stimulus),
    // its deadline from the last (when the client could know). Default: the case's steps began.
    AnchorChain after;
    std::optional<std::chrono::milliseconds> within;
    // The window's end for the kinds that hold through a window: this long after its start, or at
    // `until`; without either, the case's end.
    std::optional<std::chrono::milliseconds> lasting;
    std::optional<AnchorChain> until;
    std::vector<std::string> types; // message types; "DISCOVER_REQUEST" for discovery datagrams
    std::vector<std::string> rules; // NoFinding: conformance rule ids
    // NoRequest, NoFinding: what the client must at least have done in the window for its absence of
    // a mistake to say anything; fewer: inconclusive.
    std::optional<std::string> observingType;
    std::uint64_t observingAtLeast = 0;
    std::string name; // Figure
    Measure measure = Measure::TimeTo; // Figure
    std::optional<CaseLevel> level; // overrides the case's level for this expectation
    JsonValue source; // as the case wrote it, for the report
};

const char *expectationKindName(CaseExpectation::Kind kind);

// A case of the exam: what it checks and why, what it does to the device (setup before the client
// comes, then scenario steps), and what it expects to see. Read from a case file (ExamCaseFile.h).
struct ExamCase {
    std::string id; // "group.name"
    std::string title;
    std::string group;
    CaseLevel level = CaseLevel::Must;
    std::string section; // the anchor in docs/protocol.md of what it checks
    std::string requirement;
    Capability capability = Capability::None;
    std::set<std::string> profiles; // "smoke", "full"
    bool needsLaunch = false; // only when the exam starts the client
    std::string why;
    std::string fix;

    // Before the client comes: patient members to add (JSON objects), a state, fault rules.
    std::vector<JsonValue> setupPatients;
    std::optional<std::string> setupState;
    JsonValue setupFaults; // an array of rule objects, or null
    // When the steps begin; default ["registered"].
    AnchorChain start;
    // The longest the case waits, real time times the patience: for its start after the client
    // registered, and for its expectations after the steps began.
    std::chrono::milliseconds limit{ 20000 };
    // The steps as the case wrote them (a scenario's "steps"), null when it has none.
    JsonValue steps;
    // The top-level labels of the steps and whether each removes fault rules ("removeFaults").
    std::vector<std::string> stepLabels;
    std::vector<std::string> faultRemovals;
    std::vector<CaseExpectation> expectations;
    JsonValue source; // the file as read
};

// The groups, in the order the exam runs and lists them.
const std::vector<std::string> &examGroups();

} // namespace kelvara::sim
