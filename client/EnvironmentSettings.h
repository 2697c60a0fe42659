#pragma once

#include "kelvara/ClientSettings.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvara {

// The settings that a host which cannot pass any (the C boundary) takes from the environment:
// - KELVARA_DISCOVERY_HOSTS: the discovery targets, comma-separated IPv4 addresses, each with an
//   optional ":port" (default 8945). Unset or empty: the IPv4 limited broadcast.
// - KELVARA_DEVICE_TCP_PORT: the devices' TCP port. Unset or empty: 8954.
// The rest are the defaults. Raises ClientError (InvalidSetting) naming the variable when a value
// cannot be read.
ClientSettings settingsFromEnvironment();

// The text of KELVARA_DISCOVERY_HOSTS. Blanks around an entry are ignored; an empty entry, an
// address that is not dotted-decimal IPv4 or a port outside 1 to 65535 fails.
std::vector<DiscoveryTarget> parseDiscoveryHosts(std::string_view text);

// A port number from 1 to 65535 in decimal.
std::uint16_t parsePortText(std::string_view text, std::string_view what);

} // namespace kelvara
