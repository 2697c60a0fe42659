#pragma once

#include "requests/RequestRoute.h"

#include <span>

namespace kelvara::sim {

// The requests to the device itself, from registered clients, each answered {"type":"OK"}:
// - STOP pauses the device (the state becomes "break") and logs who did it; ENDSTOP resumes it
//   ("normal", whatever it was) and logs who did it.
// - LOG is acknowledged only: its members are not looked at and nothing is logged.
// GETCONFIGFILE, SETCONFIGFILE and GETPICTURE are refused from anyone with "Nepodporovane na
// simulatoru": a simulator has no configuration file or picture of a device.
std::span<const RequestRoute> deviceRequests();

} // namespace kelvara::sim
