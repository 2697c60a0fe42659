#pragma once

#include "kelvara/ClientSettings.h"
#include "kelvara/DeviceClient.h"

#include <vector>

namespace kelvara {

// Searches for devices: sends one discovery request to every target of the settings (the IPv4
// limited broadcast when there are none) from one UDP socket and collects the answers for the
// discovery time. Each device counts once, with the source address of its first answer; datagrams
// that are no discovery answer are skipped. Raises ClientError (InvalidSetting) for a target that
// is no IPv4 address, and (DiscoveryFailed) when the socket cannot be opened or the request
// reaches no target.
std::vector<FoundDevice> findDevices(const ClientSettings &settings);

} // namespace kelvara
