#pragma once

#include "common/JsonValue.h"
#include "protocol/MessageType.h"
#include "protocol/TrafficObserver.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

// What a request answers. A handler either fills `object`, which is written as its compact text in
// 7-bit ASCII, or sets `prepared`: the reply's bytes, made beforehand and shared by every request
// that sends them (a patient list, prepared once per version of the list), written as they are.
//
// The service fills in what the request was and what it came to. A request that failed (a member
// missing or of the wrong kind) gets no reply at all: `failure` says why.
// An UPDATEPATIENT that changed a stored patient: the "patient" object the request carried, and the
// patient's full object before and after the change.
struct PatientChange {
    JsonValue sent;
    JsonValue before;
    JsonValue after;
};

struct Response {
    JsonValue object = JsonValue::object();
    std::shared_ptr<const std::string> prepared;
    TMessageType type = mtUnknown;
    RequestVerdict verdict = RequestVerdict::Answered;
    std::string failure;
    // Set by an UPDATEPATIENT that changed its patient, for whoever watches the clients.
    std::optional<PatientChange> patientChange;
};

// The bytes of `response` on the wire. `scratch` holds them when they are made here; the view is
// valid while `response` and `scratch` live.
std::string_view replyBytes(const Response &response, std::string &scratch);

} // namespace kelvara::sim
