#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara {

inline constexpr std::uint16_t kDiscoveryPort = 8945;
inline constexpr std::uint16_t kDevicePort = 8954;

// Where a discovery request goes: an IPv4 address in dotted-decimal form and a UDP port.
struct DiscoveryTarget {
    std::string address;
    std::uint16_t port = kDiscoveryPort;

    bool operator==(const DiscoveryTarget &) const = default;
};

struct ClientSettings {
    // Empty: the IPv4 limited broadcast on the discovery port.
    std::vector<DiscoveryTarget> discoveryTargets;
    // The TCP port of every device found.
    std::uint16_t devicePort = kDevicePort;
    // How long a search collects answers.
    std::chrono::milliseconds discoveryTime{ 1000 };
    std::chrono::milliseconds pingInterval{ 1000 };
    // Connecting, and every pause while the device answers, may take this long.
    std::chrono::milliseconds requestTimeout{ 3000 };
};

} // namespace kelvara
