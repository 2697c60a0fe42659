/*
 * Keeps a simulated device on its own Qt thread: run() blocks the caller until the work has run
 * there, so the device is created, started and destroyed on that thread.
 */
#include "device/tests/DeviceThread.h"

namespace kelvara::sim {

DeviceThread::DeviceThread(DeviceSettings settings, bool start)
{
    m_context.moveToThread(&m_thread);
    m_thread.start();
    run([&] {
        m_device = std::make_unique<SimulatedDevice>(std::move(settings));
        if (start) {
            m_device->start();
        }
    });
}

DeviceThread::~DeviceThread()
{
    // The device is reset before quit(), because the blocking queued call needs the thread's event
    // loop still running.
    run([this] { m_device.reset(); });
    m_thread.quit();
    m_thread.wait();
}

void DeviceThread::run(const std::function<void()> &work)
{
    QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
}

} // namespace kelvara::sim
