#pragma once

#include "device/DeviceSettings.h"
#include "device/SimulatedDevice.h"
#include "device/tests/LogRecorder.h"
#include "net/tests/LoopbackClient.h"
#include "requests/ClientRegistry.h"

#include <cstdint>
#include <string>

namespace kelvara::sim {

// A started device on 127.0.0.1, its TCP port `port` (0: one that the system picks) and a UDP port
// that the system picks. Build and destroy it on the test's main thread; no event loop is needed
// unless a test sends discovery datagrams. Tests reach the device through its own operations; its log
// recorder starts after the start's own line.
class TestServer
{
public:
    explicit TestServer(std::uint16_t port = 0);

    std::uint16_t port() const { return device.tcpPort(); }

    SimulatedDevice device;
    LogRecorder log;
};

// A registry entry made without a request.
void registerDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port);

// Settings for a device in a test: 127.0.0.1, the given TCP port, a UDP port that the system picks.
DeviceSettings loopbackSettings(std::uint16_t tcpPort = 0, std::uint16_t udpPort = 0);

} // namespace kelvara::sim
