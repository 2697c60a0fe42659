#pragma once

#include "device/WireTranscripts.h"
#include "exam/ExamCase.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// One entry of the client's wire, as the device's transcripts recorded it, in the case's time.
struct WireEvent {
    using Ms = std::chrono::milliseconds;
    enum class Kind { Request, Notification, Discovery, Fault };
    Kind kind = Kind::Request;
    std::uint64_t seq = 0; // the transcripts' sequence number
    Ms at{ 0 }; // when it was read (a datagram, a request), sent (a notification) or told (a fault)
    std::optional<Ms> doneAt; // the reply written, the answer sent, every registration tried
    // A request's message type; a notification's ("STATE", "UPDATEPATIENT"); a datagram's type (when
    // it is a JSON object with a text "type").
    std::string type;
    // A request: "answered" or the conformance rule of its mistake; a notification: "delivered" or
    // the rule of its failure; a datagram: "answered" (a discovery request), "refused" (another JSON
    // object) or "unanswered" (no JSON object).
    std::string outcome;
    std::string fault; // the injected fault's log line; empty when none
    std::string faultKind; // the fault's kind ("drop", "delay", ...); empty when none or not known
    std::string detail; // a notification's failure
    std::string replyType; // a request's reply type ("OK", "NOK", "PATIENTHASH"); empty: none
    WireTranscripts::Bytes sent; // the client's bytes, or the notification's message
    std::optional<WireTranscripts::Bytes> reply; // the reply or answer, when one was written
    std::int32_t port = 0; // a notification's registration port, a datagram's source port

    bool isRequest(const std::vector<std::string> &types) const;
    // A reply or notification as the protocol has it: no injected fault changed it.
    bool whole() const { return fault.empty(); }
};

// What the exam saw during one case, in milliseconds from the case's start: the client's wire, the
// steps as they ran, the changes of the patient list, the conformance findings, the client's
// process. CaseRun fills it as the case goes; the evaluators read it.
struct CaseTimeline {
    using Ms = std::chrono::milliseconds;

    struct StepRan {
        std::string label; // as the scenario labels the run: "2", "3.1, round 2 of 5"
        Ms at{ 0 };
    };
    struct ListChange {
        Ms at{ 0 };
        // The client had a registration when the list changed, so it was to be notified.
        bool clientRegistered = true;
    };
    // A conformance finding of the client's, each time its count grew.
    struct Finding {
        std::string rule;
        std::string severity;
        std::uint64_t count = 0;
        Ms at{ 0 };
        std::string example;
    };

    std::vector<WireEvent> wire; // in the order of their sequence numbers
    std::vector<StepRan> steps;
    std::optional<Ms> ready; // the steps began
    std::optional<Ms> stepsEnd; // the steps finished
    std::vector<std::string> faultRemovals; // labels of the steps that remove fault rules
    std::vector<ListChange> listChanges;
    bool listEmptyAtStart = false; // the device's list at the case's start
    std::vector<Finding> findings;
    bool registeredBefore = false; // wait mode: the client was registered when the case began
    bool launched = false; // the exam started the client's process
    std::optional<Ms> endRequested; // the exam asked the client's process to end (SIGTERM)
    std::optional<Ms> clientEnded; // the client's process ended
    std::string clientEnd; // how: "exit code 0", "crashed", "killed after 5 s"
    // The registrations of the client's address that stood once its process had ended.
    std::optional<std::vector<std::string>> registrationsAtExit;

    // The first step run whose label is `label` (its first run).
    std::optional<Ms> stepRan(const std::string &label) const;
    // The first request of one of `types` that the device took as such (outcome "answered"), at or
    // after `from`; discovery datagrams count for "DISCOVER_REQUEST".
    const WireEvent *firstRequest(const std::vector<std::string> &types, Ms from) const;
    // Requests of `types` taken as such in [from, to].
    std::size_t countRequests(const std::vector<std::string> &types, Ms from, Ms to) const;
    // The first time the client was registered: its REGISTER answered, or 0 when it was before.
    std::optional<Ms> registered() const;
    // When the fault rules went: the last removeFaults step ran; the steps' end without one.
    std::optional<Ms> faultsEnd() const;
};

// "2.31 s": a time of the case for a person.
std::string secondsText(std::chrono::milliseconds time);

} // namespace kelvara::sim
