#pragma once

#include <cstdint>
#include <vector>

namespace kelvara::sim {

// An IPv4 address of an interface, in host byte order.
struct InterfaceIPv4 {
    std::uint32_t address = 0;
    // Past its preferred lifetime: still valid, but no longer one to give out.
    bool deprecated = false;
};

// A network interface as the system lists it.
struct NetworkInterface {
    bool up = false;
    bool running = false;
    bool loopback = false;
    std::vector<InterfaceIPv4> addresses; // in the system's order
};

// The computer's network interfaces with their IPv4 addresses, in the system's order (on Linux the
// kernel's, by interface index); empty when the system cannot tell. Asked anew at every call; any
// thread.
std::vector<NetworkInterface> networkInterfaces();

} // namespace kelvara::sim
