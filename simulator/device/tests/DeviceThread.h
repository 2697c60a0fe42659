#pragma once

#include "device/DeviceSettings.h"
#include "device/SimulatedDevice.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace kelvara::sim {

// A device on a thread of its own that runs an event loop, as the program's main thread does, so
// that a test's clients (discovery requests included) can run on the test's thread and block it.
// The process needs a QCoreApplication (testsupport/CoreTestMain.cpp makes one).
class DeviceThread
{
public:
    // Makes the device on its thread and, when `start`, starts it there.
    explicit DeviceThread(DeviceSettings settings, bool start = true);
    // Destroys the device on its thread (stopping it) and ends the thread.
    ~DeviceThread();

    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;

    SimulatedDevice &device() { return *m_device; }

    // Runs `work` on the device's thread and returns when it has run.
    void run(const std::function<void()> &work);

private:
    QThread m_thread;
    QObject m_context; // moved to m_thread
    std::unique_ptr<SimulatedDevice> m_device;
};

} // namespace kelvara::sim
