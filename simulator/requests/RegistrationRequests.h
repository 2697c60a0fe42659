#pragma once

#include "requests/RequestRoute.h"

#include <span>

namespace kelvara::sim {

// The requests that change the client registry, each answered {"type":"OK"}:
// - REGISTER (anyone): appends an entry with the peer address, "port" and "queues" and logs
//   "Client registered: ip:port".
// - UNREGISTER (registered clients): logs "Client unregistered: ip:port" and removes the caller's
//   entry, whatever "port" it names.
// - SETQUEUES (registered clients): replaces the caller's queues with "queues".
// Each registry change is one atomic step of the registry, and the log is written with no lock
// held. A request that fails (MessageFormatError) has changed nothing.
std::span<const RequestRoute> registrationRequests();

} // namespace kelvara::sim
