#pragma once

#include "common/JsonValue.h"
#include "requests/DeliveryReport.h"

#include <functional>
#include <string>

namespace kelvara::sim {

class DeviceState;
class PatientRegister;
class RequestService;

// Installs the handlers of the patient requests into `requests`:
// - GETPATIENTS (registered clients): {"type":"PATIENTLIST","patients":[...]}, every patient in list
//   order, written from the bytes that the register prepares once per version of the list.
// - PING (registered clients): {"type":"PATIENTHASH","hash":...,"state":...}, with "until":"0" in the
//   paused state.
// - UPDATEPATIENT (anyone): applies the request's "patient" object to the patient with its "id",
//   all or nothing, pushes the updated patient to every registered client through
//   `notifyPatientUpdate` (with the address of the client that changed it) and answers {"type":"OK"}; an id that no
//   patient has is refused with "Pacient neexistuje". A malformed request or object changes nothing, pushes nothing and
//   is abandoned without a reply.
// The handlers run on connection threads; `patients`, `state` and `notifyPatientUpdate` must be
// usable from any thread and outlive the server.
void installPatientRequests(RequestService &requests, PatientRegister &patients, DeviceState &state,
    std::function<DeliveryReport(const JsonValue &patientObject, const std::string &peerAddress)> notifyPatientUpdate);

} // namespace kelvara::sim
