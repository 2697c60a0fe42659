#pragma once

#include "device/LogJournal.h"
#include "device/WireTranscripts.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara::sim {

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
    // rules in Faults() take no effect. The baseline against which its cost is measured.
    bool faultInjection = true;
    // How much the wire transcripts keep; `wireTranscripts` false keeps none, the baseline against
    // which their cost is measured.
    WireTranscripts::Limits transcriptLimits;
    bool wireTranscripts = true;
};

} // namespace kelvara::sim
