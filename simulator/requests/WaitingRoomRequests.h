#pragma once

#include "requests/RequestRoute.h"

#include <span>

namespace kelvara::sim {

// The requests that read the waiting room and change its patients:
// - GETSTATE (registered clients): {"type":"STATE","state":...}, with "until":"0" in the paused state.
// - PING (registered clients): {"type":"PATIENTHASH","hash":...,"state":...}, the state members as
//   for GETSTATE.
// - GETPATIENTS (registered clients): {"type":"PATIENTLIST","patients":[...]}, every patient in list
//   order, written from the bytes that the register prepares once per version of the list.
// - UPDATEPATIENT (anyone): applies the request's "patient" object to the patient with its "id",
//   all or nothing, pushes the updated patient to every registered client (naming the client that
//   changed it) and answers {"type":"OK"}; an id that no patient has is refused with "Pacient
//   neexistuje". A malformed request or object changes nothing, pushes nothing and is abandoned
//   without a reply.
std::span<const RequestRoute> waitingRoomRequests();

} // namespace kelvara::sim
