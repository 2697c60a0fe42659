#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class DeviceThread;
class SimulatedDevice;

// A started simulated device on 127.0.0.1, on its own thread with an event loop, and on ports
// fixed for its life, so that a Stop and a Start keep them as the real device does.
//
// This header names none of the device's types, so that tests of the library's boundary, whose
// patient record is also called TPacient, can use it; tests that include SimulatedDevice.h reach
// the whole device through device().
class DeviceOnLoopback
{
public:
    DeviceOnLoopback();
    ~DeviceOnLoopback();

    SimulatedDevice &device();
    std::string id();
    std::uint16_t tcpPort() const { return m_tcpPort; }
    std::uint16_t udpPort() const { return m_udpPort; }

    // The operator's add of a patient with these names, in queue 0 with an insurance card; its id.
    std::int32_t addPatient(const std::string &jmeno, const std::string &prijmeni);
    // The operator's state selector.
    void setState(const std::string &state);
    void start();
    void stop();

    struct Client {
        int port;
        std::vector<std::int32_t> queues;
    };
    std::vector<Client> clients();

    // Whether the device logged `line` within `limit`.
    bool waitForLogLine(const std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::uint16_t m_tcpPort;
    std::uint16_t m_udpPort;
    std::unique_ptr<DeviceThread> m_thread;
};

// A TCP port that was free a moment ago.
std::uint16_t freeTcpPort();

// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeUdpPort();

// Whether nothing listens on TCP port `port` of every address: it can be listened on.
bool portIsFree(std::uint16_t port);

// Waits until `condition` holds, for at most `limit`; whether it holds.
template <typename Condition> bool eventually(Condition condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
