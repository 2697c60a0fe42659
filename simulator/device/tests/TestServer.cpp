#include "device/tests/TestServer.h"

namespace kelvara::sim {

DeviceSettings LoopbackSettings(std::uint16_t tcpPort, std::uint16_t udpPort)
{
    DeviceSettings settings;
    settings.listenAddress = "127.0.0.1";
    settings.tcpPort = tcpPort;
    settings.udpPort = udpPort;
    return settings;
}

TestServer::TestServer(std::uint16_t port)
    : device(LoopbackSettings(port))
    , log(device.Journal())
{
    device.Start();
}

void RegisterDirectly(ClientRegistry &registry, const std::string &ip, std::int32_t port)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    registry.Append(client);
}

} // namespace kelvara::sim
