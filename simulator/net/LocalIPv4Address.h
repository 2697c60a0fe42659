#pragma once

#include "net/NetworkInterfaces.h"

#include <string>
#include <vector>

namespace kelvara::sim {

// The computer's first usable IPv4 address in dotted-decimal form: interfaces in the system's order,
// skipping those that are down, not running or loopback, and addresses in 127.0.0.0/8 or past their
// preferred lifetime. Empty text when there is none. Asked anew at every call; any thread.
std::string LocalIPv4Address();

// The same choice among `interfaces`.
std::string firstUsableIPv4(const std::vector<NetworkInterface> &interfaces);

} // namespace kelvara::sim
