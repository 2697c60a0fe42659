// The client library against a fleet of simulated devices on a private bridge, each on the fixed
// ports of its own address: searches by broadcast, registrations and notifications. The program runs
// in the fleet's client namespace (scripts/fleet.sh exec); the control API calls are made from the
// machine's own namespace, through the ports that the fleet publishes there.

#include "EnvironmentSettings.h"
#include "FleetState.h"
#include "NetworkNamespace.h"
#include "kelvara/DeviceClient.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kelvara {
namespace {

using namespace std::chrono_literals;
using testing::FleetDevice;
using testing::FleetState;

constexpr auto kNotificationWait = 5s;

std::string environmentOrEmpty(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request to a device's control API on 127.0.0.1 of the machine's own namespace.
HttpAnswer controlRequest(const std::string &hostNamespace, std::uint16_t port, const std::string &method,
    const std::string &path, const std::string &body = {})
{
    HttpAnswer answer;
    testing::runInNetworkNamespace(hostNamespace, [&] {
        httplib::Client api("127.0.0.1", port);
        api.set_connection_timeout(2s);
        api.set_read_timeout(5s);
        httplib::Result result = method == "GET" ? api.Get(path)
            : method == "PUT"                    ? api.Put(path, body, "application/json")
                                                 : api.Post(path, body, "application/json");
        if (result) {
            answer = { result->status, result->body };
        }
    });
    return answer;
}

// What one client's callbacks reported.
class CallbackRecord
{
public:
    ClientCallbacks callbacks()
    {
        ClientCallbacks callbacks;
        callbacks.stateChanged = [this](DeviceState state, double) {
            const std::lock_guard lock(m_mutex);
            m_states.push_back(state);
        };
        callbacks.error = [this](const std::string &message) {
            const std::lock_guard lock(m_mutex);
            m_errors.push_back(message);
        };
        return callbacks;
    }

    bool sawState(DeviceState state) const
    {
        const std::lock_guard lock(m_mutex);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }

    std::vector<std::string> errors() const
    {
        const std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DeviceState> m_states;
    std::vector<std::string> m_errors;
};

bool hasPatientNamed(const DeviceClient &client, const std::string &lastName)
{
    const std::vector<Patient> patients = client.patients();
    return std::any_of(
        patients.begin(), patients.end(), [&](const Patient &patient) { return patient.prijmeni == lastName; });
}

// How a search is addressed: the library's settings from the environment, with
// KELVARA_DISCOVERY_HOSTS unset (the limited broadcast) or naming the subnet's broadcast address.
struct SearchCase {
    const char *name;
    bool subnetBroadcast;
    // The state that the case switches every device to, and its name in the control API.
    DeviceState state;
    const char *stateText;
};

void PrintTo(const SearchCase &c, std::ostream *out)
{
    *out << c.name;
}

class FleetDiscovery : public ::testing::TestWithParam<SearchCase>
{
protected:
    void SetUp() override
    {
        hostNamespace = environmentOrEmpty("KELVARA_FLEET_HOST_NETNS");
        const std::string stateFile = environmentOrEmpty("KELVARA_FLEET_STATE");
        ASSERT_FALSE(hostNamespace.empty() || stateFile.empty())
            << "run by run-in-fleet.sh, which sets KELVARA_FLEET_STATE and KELVARA_FLEET_HOST_NETNS";
        fleet = testing::readFleetState(stateFile);
        ASSERT_FALSE(fleet.devices.empty());

        if (GetParam().subnetBroadcast) {
            ::setenv("KELVARA_DISCOVERY_HOSTS", fleet.broadcast.c_str(), 1);
        } else {
            ::unsetenv("KELVARA_DISCOVERY_HOSTS");
        }
        settings = settingsFromEnvironment();
        const std::vector<DiscoveryTarget> expectedTargets = GetParam().subnetBroadcast
            ? std::vector<DiscoveryTarget>{ { fleet.broadcast, kDiscoveryPort } }
            : std::vector<DiscoveryTarget>{};
        ASSERT_EQ(settings.discoveryTargets, expectedTargets);
    }

    // Every device of the fleet as a search must find it: its identifier and its own address.
    std::vector<FoundDevice> expectedDevices() const
    {
        std::vector<FoundDevice> devices;
        for (const FleetDevice &device : fleet.devices) {
            devices.push_back({ device.id, device.address });
        }
        return devices;
    }

    static std::vector<FoundDevice> sorted(std::vector<FoundDevice> devices)
    {
        std::sort(
            devices.begin(), devices.end(), [](const FoundDevice &a, const FoundDevice &b) { return a.id < b.id; });
        return devices;
    }

    std::string hostNamespace;
    FleetState fleet;
    ClientSettings settings;
};

TEST_P(FleetDiscovery, FindsRegistersWithAndHearsFromEveryDevice)
{
    const SearchCase &c = GetParam();
    DeviceClient finder(settings);
    EXPECT_EQ(sorted(finder.findDevices()), expectedDevices());

    // One client per device, as a client serves one device at a time; each finds the fleet itself.
    std::vector<std::unique_ptr<CallbackRecord>> records;
    std::vector<std::unique_ptr<DeviceClient>> clients;
    std::vector<std::uint16_t> listenerPorts;
    for (const FleetDevice &device : fleet.devices) {
        records.push_back(std::make_unique<CallbackRecord>());
        clients.push_back(std::make_unique<DeviceClient>(settings));
        DeviceClient &client = *clients.back();
        client.setCallbacks(records.back()->callbacks());
        EXPECT_EQ(sorted(client.findDevices()), expectedDevices()) << "the search of " << device.id << "'s client";
        ASSERT_NO_THROW(client.setDevice(device.id));
        // A device that refuses the registration fails it with a ClientError.
        ASSERT_NO_THROW(listenerPorts.push_back(client.registerClient(0, { 0 }))) << device.id;
    }

    const std::string lastName = std::string("Fleet") + c.name;
    for (std::size_t i = 0; i < fleet.devices.size(); ++i) {
        const FleetDevice &device = fleet.devices[i];
        const HttpAnswer registered = controlRequest(hostNamespace, device.controlPort, "GET", "/clients");
        EXPECT_EQ(registered.status, 200) << device.id;
        const std::string entry = R"({"ip":")" + fleet.clientAddress + R"(","port":)" + std::to_string(listenerPorts[i])
            + R"(,"queues":[0]})";
        EXPECT_NE(registered.body.find(entry), std::string::npos) << device.id << ": " << registered.body;

        const HttpAnswer state = controlRequest(hostNamespace, device.controlPort, "PUT", "/device/state",
            std::string(R"({"state":")") + c.stateText + R"("})");
        EXPECT_EQ(state.status, 200) << device.id << ": " << state.body;
        EXPECT_NE(state.body.find(R"("failed":[])"), std::string::npos) << device.id << ": " << state.body;

        const HttpAnswer added = controlRequest(hostNamespace, device.controlPort, "POST", "/patients",
            R"({"firstName":"Ema","lastName":")" + lastName + R"(","queueID":0})");
        EXPECT_EQ(added.status, 201) << device.id << ": " << added.body;
        EXPECT_NE(added.body.find(R"("failed":[])"), std::string::npos) << device.id << ": " << added.body;
    }

    // One wait for every notification, so that a device that sends none costs the wait once.
    const auto heardFrom
        = [&](std::size_t i) { return records[i]->sawState(c.state) && hasPatientNamed(*clients[i], lastName); };
    testing::waitUntil(
        [&] {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (!heardFrom(i)) {
                    return false;
                }
            }
            return true;
        },
        kNotificationWait);
    for (std::size_t i = 0; i < fleet.devices.size(); ++i) {
        const std::string &id = fleet.devices[i].id;
        EXPECT_TRUE(records[i]->sawState(c.state)) << id << " sent no state notification";
        EXPECT_TRUE(hasPatientNamed(*clients[i], lastName)) << id << " sent no patient notification";
        EXPECT_EQ(records[i]->errors(), std::vector<std::string>{}) << id;
        EXPECT_NO_THROW(clients[i]->unregisterClient()) << id;
    }
}

// The two cases switch to different states, so that each one's notifications are its own.
INSTANTIATE_TEST_SUITE_P(Searches, FleetDiscovery,
    ::testing::Values(SearchCase{ "LimitedBroadcast", false, DeviceState::Break, "break" },
        SearchCase{ "SubnetBroadcast", true, DeviceState::Off, "off" }),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvara
