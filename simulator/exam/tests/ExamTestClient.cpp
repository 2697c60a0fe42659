// The client under test of the exam's own tests, built on the client library: what a correct
// client does (search, register, ping about once a second, fetch when the hash changed, register
// again when the device forgot it, unregister when asked to end), or with `--bug NAME` the same
// with one bug, so that the tests show the exam fails exactly the cases that bug violates.
//
//   never-reregister   never registers again once the device forgot it
//   fetch-every-ping   fetches the list after every PING, changed or not

#include "client/EnvironmentSettings.h"
#include "kelvara/ClientError.h"
#include "kelvara/DeviceClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop = false;

extern "C" void onStopSignal(int)
{
    g_stop = true;
}

// Sleeps `time` unless asked to end; in short steps, since a signal handler may only set a flag.
void pause(std::chrono::milliseconds time)
{
    const auto end = std::chrono::steady_clock::now() + time;
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A client of the device that the search finds first, registered with it; none when none answered
// before the client was asked to end. A new one for every registration: the library's own
// registerClient() would first tell the device to forget a registration it no longer has.
std::unique_ptr<kelvara::DeviceClient> connect(const kelvara::ClientSettings &settings)
{
    while (!g_stop) {
        auto client = std::make_unique<kelvara::DeviceClient>(settings);
        try {
            const auto found = client->findDevices();
            if (!found.empty()) {
                client->setDevice(found.front().id);
                client->registerClient(0, {});
                return client;
            }
        } catch (const kelvara::ClientError &error) {
            std::fprintf(stderr, "connect: %s\n", error.what());
        }
        pause(std::chrono::milliseconds(200));
    }
    return nullptr;
}

bool forgotten(const kelvara::ClientError &error)
{
    return error.kind() == kelvara::ErrorKind::DeviceRefused
        && std::string(error.what()).find("zaregistrovan") != std::string::npos;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string bug = argc == 3 && std::strcmp(argv[1], "--bug") == 0 ? argv[2] : "";
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    kelvara::ClientSettings settings = kelvara::settingsFromEnvironment();
    // The device answers at once on loopback.
    settings.discoveryTime = std::chrono::milliseconds(200);
    std::unique_ptr<kelvara::DeviceClient> client = connect(settings);
    while (client && !g_stop) {
        try {
            client->ping();
            if (bug == "fetch-every-ping") {
                client->fetchPatients();
            }
        } catch (const kelvara::ClientError &error) {
            std::fprintf(stderr, "ping: %s\n", error.what());
            if (forgotten(error) && bug != "never-reregister") {
                client = connect(settings);
                continue;
            }
        }
        pause(settings.pingInterval);
    }
    if (client) {
        try {
            client->unregisterClient();
        } catch (const kelvara::ClientError &error) {
            std::fprintf(stderr, "unregister: %s\n", error.what());
        }
    }
    return 0;
}
