#include "DeviceOnLoopback.h"

#include "device/LogJournal.h"
#include "device/SimulatedDevice.h"
#include "device/tests/TestServer.h"

#include <QEventLoop>
#include <QTimer>

#include <asio.hpp>

// The device under test; the library's own types are those of namespace kelvara.
using namespace kelvara::sim;

DeviceOnLoopback::DeviceOnLoopback()
    : m_tcpPort(FreePort())
    , m_udpPort(freeUdpPort())
    , m_thread([this] { run(); })
{
    std::unique_lock lock(m_mutex);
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
    SimulatedDevice device(LoopbackSettings(m_tcpPort, m_udpPort));
    device.Start();
    QTimer poll;
    poll.callOnTimeout([&] {
        if (m_ending) {
            loop.quit();
        }
    });
    poll.start(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(m_mutex);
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
    return device().Id();
}

std::int32_t DeviceOnLoopback::addPatient(const std::string &jmeno, const std::string &prijmeni)
{
    TPacient patient;
    patient.jmeno = jmeno;
    patient.prijmeni = prijmeni;
    patient.frontaId = 0;
    patient.karta = TKartaPacient::kpPoj;
    return device().AddPatient(patient).patient.id;
}

void DeviceOnLoopback::setState(const std::string &state)
{
    device().SetState(state);
}

void DeviceOnLoopback::start()
{
    device().Start();
}

void DeviceOnLoopback::stop()
{
    device().Stop();
}

std::vector<DeviceOnLoopback::Client> DeviceOnLoopback::clients()
{
    std::vector<Client> clients;
    for (const TRegisteredClient &client : device().Clients()) {
        clients.push_back({ client.port, client.queues });
    }
    return clients;
}

bool DeviceOnLoopback::waitForLogLine(const std::string &line, std::chrono::milliseconds limit)
{
    const LogJournal &journal = device().Journal();
    const auto end = std::chrono::steady_clock::now() + limit;
    std::uint64_t seen = 0;
    while (true) {
        for (const auto &entry : journal.Read(seen, 1000)) {
            if (entry.text == line) {
                return true;
            }
            seen = entry.seq;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return false;
        }
        journal.WaitForEntryAfter(seen, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
    }
}

std::uint16_t freeTcpPort()
{
    return FreePort();
}

std::uint16_t freeUdpPort()
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    return socket.local_endpoint().port();
}

bool portIsFree(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    std::error_code error;
    acceptor.open(asio::ip::tcp::v4(), error);
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), error);
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    return !error;
}
