#pragma once

#include <string>

namespace kelvara::sim {

// The computer's first usable IPv4 address in dotted-decimal form: interfaces in the system's order,
// skipping those that are down, not running or loopback, and addresses past their preferred lifetime.
// Empty text when there is none. Asked anew at every call; any thread.
std::string LocalIPv4Address();

} // namespace kelvara::sim
