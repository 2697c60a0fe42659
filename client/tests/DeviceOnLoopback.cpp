/*
 * Runs a SimulatedDevice with a Qt event loop on a thread of its own, on a free TCP and a free UDP
 * port, for client tests. The constructor blocks until run() has published the device's address.
 * The destructor sets m_ending, which a 5 ms timer on the loop thread notices and then quits the
 * loop, and it then joins. The other members call the device from the caller's thread.
 */
#include "DeviceOnLoopback.h"

#include "device/SimulatedDevice.h"
#include "device/tests/LogRecorder.h"
#include "device/tests/TestServer.h"
#include "testsupport/FreePort.h"

#include <QEventLoop>
#include <QTimer>

// The device under test; the library's own types are those of namespace kelvara.
using namespace kelvara::sim;

DeviceOnLoopback::DeviceOnLoopback()
    : m_tcpPort(kelvara::testing::freeTcpPort())
    , m_udpPort(kelvara::testing::freeUdpPort())
    , m_thread([this] { run(); })
{
    std::unique_lock lock(m_mutex);
    // The predicate covers a notify that comes before the wait, and spurious wakeups.
    m_ready.wait(lock, [this] { return m_device != nullptr; });
}

DeviceOnLoopback::~DeviceOnLoopback()
{
    m_ending = true;
    m_thread.join();
}

void DeviceOnLoopback::run()
{
    QEventLoop loop;
    // The device lives on this thread's stack, so device() is usable only between construction and
    // destruction of this object.
    SimulatedDevice device(loopbackSettings(m_tcpPort, m_udpPort));
    device.start();
    QTimer poll;
    poll.callOnTimeout([&] {
        if (m_ending) {
            loop.quit();
        }
    });
    // The quit request is seen within one 5 ms tick, which bounds how long the destructor waits.
    poll.start(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock the constructor waits on, before the notify.
        m_device = &device;
    }
    m_ready.notify_all();
    loop.exec();
}

SimulatedDevice &DeviceOnLoopback::device()
{
    return *m_device;
}

std::string DeviceOnLoopback::id()
{
    return device().id();
}

std::int32_t DeviceOnLoopback::addPatient(const std::string &jmeno, const std::string &prijmeni)
{
    TPacient patient;
    patient.jmeno = jmeno;
    patient.prijmeni = prijmeni;
    patient.frontaId = 0;
    patient.karta = TKartaPacient::kpPoj;
    // Returns the id the device gave the new patient, who is put in queue 0 with card kpPoj.
    return device().addPatient(patient).patient.id;
}

void DeviceOnLoopback::setState(kelvara::sim::OperatingState state)
{
    device().setState(state);
}

void DeviceOnLoopback::start()
{
    device().start();
}

void DeviceOnLoopback::stop()
{
    device().stop();
}

std::vector<DeviceOnLoopback::Client> DeviceOnLoopback::clients()
{
    std::vector<Client> clients;
    for (const TRegisteredClient &client : device().clients()) {
        clients.push_back({ client.port, client.queues });
    }
    return clients;
}

bool DeviceOnLoopback::waitForLogLine(const std::string &line, std::chrono::milliseconds limit)
{
    // Builds a new LogRecorder over the device's journal on each call.
    return LogRecorder(device().journal()).waitFor(line, 1, limit);
}
