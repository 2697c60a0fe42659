// The client library against a fleet of simulated devices in containers on one bridge network
// (scripts/container-fleet.sh). The program runs in a container of its own on that network: one
// search by broadcast must find every device of the fleet, each at its container's address, and
// each device found must take a registration and serve requests on its TCP port.

#include "EnvironmentSettings.h"
#include "kelvara/DeviceClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara {

// A device in a failure's message: its identifier and address, not its bytes.
void PrintTo(const FoundDevice &device, std::ostream *out)
{
    *out << device.id << " at " << device.address;
}

namespace {

std::string environmentOrEmpty(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// KELVARA_CONTAINER_DEVICES: "ID=ADDRESS,ID=ADDRESS,...", every device that the fleet started.
std::vector<FoundDevice> fleetDevices()
{
    std::vector<FoundDevice> devices;
    std::istringstream entries(environmentOrEmpty("KELVARA_CONTAINER_DEVICES"));
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            devices.push_back({ entry.substr(0, equals), entry.substr(equals + 1) });
        }
    }
    std::sort(devices.begin(), devices.end(), [](const FoundDevice &a, const FoundDevice &b) { return a.id < b.id; });
    return devices;
}

// How the search is addressed: with KELVARA_DISCOVERY_HOSTS unset (the limited broadcast) or naming
// the network's broadcast address (KELVARA_CONTAINER_BROADCAST).
struct SearchCase {
    const char *name;
    bool subnetBroadcast;
};

void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << c.name;
}

class ContainerDiscovery : public ::testing::TestWithParam<SearchCase>
{
};

TEST_P(ContainerDiscovery, OneSearchFindsEveryDeviceAtItsAddress)
{
    const std::vector<FoundDevice> expected = fleetDevices();
    const std::string broadcast = environmentOrEmpty("KELVARA_CONTAINER_BROADCAST");
    ASSERT_FALSE(expected.empty() || broadcast.empty())
        << "run by scripts/container-fleet.sh, which sets KELVARA_CONTAINER_DEVICES and KELVARA_CONTAINER_BROADCAST";
    if (GetParam().subnetBroadcast) {
        ::setenv("KELVARA_DISCOVERY_HOSTS", broadcast.c_str(), 1);
    } else {
        ::unsetenv("KELVARA_DISCOVERY_HOSTS");
    }
    const ClientSettings settings = settingsFromEnvironment();
    ASSERT_EQ(settings.discoveryTargets.empty(), !GetParam().subnetBroadcast);

    DeviceClient client(settings);
    std::vector<FoundDevice> found = client.findDevices();
    std::sort(found.begin(), found.end(), [](const FoundDevice &a, const FoundDevice &b) { return a.id < b.id; });
    EXPECT_EQ(found, expected);

    // A client serves one device at a time: each in turn takes a registration (the device answers
    // from its container), serves the patient list to it and lets it go.
    for (const FoundDevice &device : found) {
        ASSERT_NO_THROW(client.setDevice(device.id));
        EXPECT_NO_THROW(client.registerClient(0, { 0 })) << device.id << " at " << device.address;
        EXPECT_NO_THROW(client.fetchPatients()) << device.id << " at " << device.address;
        EXPECT_NO_THROW(client.unregisterClient()) << device.id << " at " << device.address;
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, ContainerDiscovery,
    ::testing::Values(SearchCase{ "LimitedBroadcast", false }, SearchCase{ "SubnetBroadcast", true }),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvara
