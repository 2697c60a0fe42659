#pragma once

#include "protocol/OperatingState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {
class SimulatedDevice;
}

// A started simulated device on 127.0.0.1, on its own thread with an event loop, and on ports
// fixed for its life, so that a Stop and a Start keep them as the real device does.
//
// The thread is a plain std::thread, and nothing is handed to it through Qt: it makes, starts and
// destroys the device itself and polls for the end. Handing work over through Qt's queued calls
// would be invisible to ThreadSanitizer (Debian's Qt is not instrumented), which would then take
// everything handed over for a data race.
//
// The device's types live in their own namespace, apart from the library's boundary, whose
// patient record is also called TPacient; tests that include SimulatedDevice.h reach the whole
// device through device().
class DeviceOnLoopback
{
public:
    DeviceOnLoopback();
    ~DeviceOnLoopback();

    kelvara::sim::SimulatedDevice &device();
    std::string id();
    std::uint16_t tcpPort() const { return m_tcpPort; }
    std::uint16_t udpPort() const { return m_udpPort; }

    // The operator's add of a patient with these names, in queue 0 with an insurance card; its id.
    std::int32_t addPatient(const std::string &jmeno, const std::string &prijmeni);
    // The operator's state selector.
    void setState(kelvara::sim::OperatingState state);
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
    void run();

    std::uint16_t m_tcpPort;
    std::uint16_t m_udpPort;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    kelvara::sim::SimulatedDevice *m_device = nullptr; // set by the thread once the device is started
    std::atomic<bool> m_ending = false;
    std::thread m_thread;
};

// A search lasts about a second. A device slowed down by a sanitizer on a busy machine may answer
// later than that, so tests repeat a search that found nothing, as a user would, up to this often.
inline constexpr int kSearches = 3;
