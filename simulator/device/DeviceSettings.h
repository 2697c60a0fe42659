#pragma once

#include "device/LogJournal.h"
#include "device/WireTranscripts.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara::sim {

// A client connects and sends its request at once; a few seconds leave room for a slow network and
// still free a connection that never sends soon.
inline constexpr std::chrono::milliseconds kDefaultFirstByteTimeout{ 3000 };

// What a device is set up with before it starts; the program's defaults are the device's fixed ports
// on every IPv4 address with a fresh random identifier.
struct DeviceSettings {
    // 0: a port that the system picks at the first start; later starts bind the same one again.
    std::uint16_t udpPort = 8945;
    std::uint16_t tcpPort = 8954;
    // The IPv4 address both servers bind, dotted decimal; empty: every address.
    std::string listenAddress;
    // The device identifier; empty: 10 random capital letters drawn when the device is made.
    std::string deviceId;
    // Where fault injection's random chances and delays start; none: somewhere new at every start.
    std::optional<std::uint64_t> faultRandomStart;
    // Log entries kept in memory, the newest; 0: every entry.
    std::size_t logKeep = LogJournal::kDefaultKeep;
    // false: no part of the device consults a fault plan, as before fault injection existed, and the
    // rules in faults() take no effect. The baseline against which its cost is measured.
    bool faultInjection = true;
    // Connections served at once; 0: what the process's descriptor limit allows (at most 1024).
    std::size_t maxConnections = 0;
    // Connections from one address at once; 0: half of maxConnections, rounded up.
    std::size_t maxConnectionsPerAddress = 0;
    // How long a new connection may stay silent before the device closes it; 0: for as long as the
    // client keeps it open.
    std::chrono::milliseconds firstByteTimeout = kDefaultFirstByteTimeout;
    // How much the wire transcripts keep; `wireTranscripts` false keeps none, the baseline against
    // which their cost is measured.
    WireTranscripts::Limits transcriptLimits;
    bool wireTranscripts = true;
};

} // namespace kelvara::sim
