/*
 * Builds loopback devices for tests: loopbackSettings fills the address and ports, TestServer
 * starts a device with them and empties its log recorder, and registerDirectly appends a registry
 * entry without a request.
 */
#include "device/tests/TestServer.h"

namespace kelvara::sim {

DeviceSettings loopbackSettings(std::uint16_t tcpPort, std::uint16_t udpPort)
{
    DeviceSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.tcpPort = tcpPort;
    settings.udpPort = udpPort;
    return settings;
}

TestServer::TestServer(std::uint16_t port)
    : device(loopbackSettings(port))
    , log(device.journal())
{
    device.start();
    // Tests look at what happens once it serves.
    log.take();
}

void registerDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    registry.append(client);
}

} // namespace kelvara::sim
