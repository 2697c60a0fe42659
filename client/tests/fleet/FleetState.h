#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::testing {

// A device of a fleet that scripts/fleet.sh started.
struct FleetDevice {
    std::string id;
    std::string address;
    std::uint16_t controlPort = 0;
};

// What scripts/fleet.sh wrote about its fleet: the subnet's broadcast address, the client
// namespace's address and the devices in the order of their addresses.
struct FleetState {
    std::string broadcast;
    std::string clientAddress;
    std::vector<FleetDevice> devices;
};

// Reads the state file; std::runtime_error naming the file and the member when it cannot.
FleetState readFleetState(const std::string &path);

} // namespace kelvara::testing
