#include "device/SimulatedDevice.h"

#include "device/DeviceIdGenerator.h"
#include "net/ClientNotifier.h"
#include "net/ConnectionSession.h"
#include "net/DiscoveryResponder.h"
#include "net/LocalIPv4Address.h"
#include "net/TcpServer.h"
#include "patients/PatientDateTime.h"
#include "patients/PatientRegister.h"
#include "requests/PatientRequests.h"
#include "requests/RequestService.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace kelvara::sim {

namespace {

constexpr int kDeviceIdLength = 10;

} // namespace

SimulatedDevice::SimulatedDevice(DeviceSettings settings)
    : m_settings(std::move(settings))
    , m_context(std::make_unique<QObject>())
    , m_handoff([this] {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_handoff.drain(); }, Qt::QueuedConnection);
    })
    , m_operations([this] {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_operations.drain(); }, Qt::QueuedConnection);
    })
    , m_faults(m_settings.faultRandomStart.value_or(std::random_device()()))
{
    m_journal.setKeep(m_settings.logKeep);
    m_faults.setChangeListener([this] { emitChange(Change::Faults); });
    // The responder carries the identifier from its construction on, so the identifier comes first.
    FMyID = m_settings.deviceId.empty() ? GenerateDeviceID(kDeviceIdLength) : m_settings.deviceId;
    FaultPlan *const faults = m_settings.faultInjection ? &m_faults : nullptr;
    FRegisteredClients = std::make_unique<ClientRegistry>();
    m_notifier
        = std::make_unique<ClientNotifier>(*FRegisteredClients, faults, [this](const std::string &line) { LOG(line); });
    FPatients = std::make_unique<PatientRegister>();
    m_requests
        = std::make_unique<RequestService>(*FRegisteredClients, FState, [this](const std::string &line) { LOG(line); });
    installPatientRequests(*m_requests, *FPatients, FState,
        [this](const JsonValue &patientObject) { return NotifyPatientUpdate(patientObject); });
    const TrafficObserver observer = conformanceObserver();
    m_requests->setObserver(observer);
    m_session = std::make_unique<ConnectionSession>(
        *m_requests, faults, observer, [this](const std::string &line) { LOG(line); });
    makeDiscoveryResponder(m_settings.udpPort);
    fTCPServer = std::make_unique<TcpServer>(
        m_settings.listenAddress, m_settings.tcpPort,
        [this](TcpConnection &connection) { m_session->serveConnection(connection); }, m_handoff);
    fTCPServer->setFaultPlan(faults, [this](const std::string &line) { LOG(line); });
}

SimulatedDevice::~SimulatedDevice()
{
    // Stopping joins the listener and connection threads while this thread keeps serving their
    // datagrams; the servers go before what their threads use.
    FUDPServer->stop();
    fTCPServer->stop();
    FUDPServer.reset();
    fTCPServer.reset();
}

void SimulatedDevice::makeDiscoveryResponder(std::uint16_t port)
{
    FUDPServer
        = std::make_unique<DiscoveryResponder>(m_settings.listenAddress, port, m_handoff, id(), LocalIPv4Address);
    FUDPServer->setFaultPlan(
        m_settings.faultInjection ? &m_faults : nullptr, [this](const std::string &line) { LOG(line); });
}

std::string SimulatedDevice::id() const
{
    std::lock_guard lock(m_idMutex);
    return FMyID;
}

bool SimulatedDevice::onOwnThread() const
{
    return m_handoff.isMainThread();
}

void SimulatedDevice::start()
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this] { start(); });
        return;
    }
    if (m_started) {
        return;
    }
    m_started = true;
    FState.set(OperatingState::Normal);
    struct Announce {
        SimulatedDevice &device;
        ~Announce() { device.emitChange(Change::Started); }
    } announce{ *this };
    FUDPServer->start();
    fTCPServer->start();
    m_serving = true;
}

void SimulatedDevice::stop()
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this] { stop(); });
        return;
    }
    if (!m_started) {
        return;
    }
    m_started = false;
    m_serving = false;
    FState.set(OperatingState::Off);
    FUDPServer->stop();
    fTCPServer->stop();
    emitChange(Change::Started);
}

void SimulatedDevice::restart(bool newId)
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this, newId] { restart(newId); });
        return;
    }
    LOG(newId ? "Device restart with a new identifier" : "Device restart");
    if (m_started) {
        m_started = false;
        m_serving = false;
        FState.set(OperatingState::Off);
        FUDPServer->stop();
        fTCPServer->stop();
    }
    // The report learns that these registrations ended, so that the clients' new ones are no
    // duplicates.
    for (const TRegisteredClient &client : FRegisteredClients->clear()) {
        m_conformance.unregistered(client.ip, client.port);
    }
    emitChange(Change::Clients);
    if (newId) {
        const std::string drawn = GenerateDeviceID(kDeviceIdLength);
        {
            std::lock_guard lock(m_idMutex);
            FMyID = drawn;
        }
        // The responder is stopped; the new one binds the port that the old one used.
        makeDiscoveryResponder(FUDPServer->port());
        LOG("Device identifier: " + drawn);
    }
    m_started = true;
    FState.set(OperatingState::Normal);
    struct Announce {
        SimulatedDevice &device;
        ~Announce() { device.emitChange(Change::Restarted); }
    } announce{ *this };
    FUDPServer->start();
    fTCPServer->start();
    m_serving = true;
}

DeliveryReport SimulatedDevice::setState(OperatingState state)
{
    FState.set(state);
    emitChange(Change::State);
    return NotifyState();
}

AddedPatient SimulatedDevice::addPatient(TPacient patient)
{
    patient.registrace = currentDateTime();
    JsonValue patientObject;
    {
        std::lock_guard lock(m_addMutex);
        patient.id = FID + 1;
        FID += 1;
        patientObject = FPatients->add(patient);
    }
    emitChange(Change::PatientAdded);
    return { std::move(patient), NotifyPatientUpdate(patientObject) };
}

void SimulatedDevice::loadPatients(const std::vector<TPacient> &patients)
{
    std::lock_guard lock(m_addMutex);
    for (const TPacient &patient : patients) {
        FPatients->add(patient);
        FID = std::max(FID, patient.id);
    }
}

DeliveryReport SimulatedDevice::NotifyState()
{
    return watched(m_notifier->NotifyState(FState.get()));
}

DeliveryReport SimulatedDevice::NotifyPatientUpdate(const JsonValue &patientObject)
{
    return watched(m_notifier->NotifyPatientUpdate(patientObject));
}

DeliveryReport SimulatedDevice::watched(DeliveryReport report)
{
    const std::uint64_t revision = m_conformance.revision();
    const auto now = std::chrono::system_clock::now();
    for (const DeliveryOutcome &outcome : report.outcomes) {
        m_conformance.notified(outcome.client.ip, outcome.client.port, outcome.verdict, outcome.detail);
        FRegisteredClients->recordDelivery(outcome.client, outcome.verdict, outcome.detail, now);
        if (outcome.verdict != ListenerVerdict::Delivered) {
            emitTraffic({ TrafficEvent::Kind::NotificationFailed, outcome.client.ip, outcome.client.port, {} });
        }
    }
    if (!report.outcomes.empty()) {
        emitChange(Change::Delivery);
    }
    findingsSince(revision);
    return report;
}

void SimulatedDevice::findingsSince(std::uint64_t revision)
{
    if (m_conformance.revision() != revision) {
        emitChange(Change::Findings);
    }
}

bool SimulatedDevice::removeClient(std::uint64_t serial)
{
    const std::vector<TRegisteredClient> entries = FRegisteredClients->snapshot();
    const auto entry = std::find_if(
        entries.begin(), entries.end(), [serial](const TRegisteredClient &client) { return client.serial == serial; });
    if (entry == entries.end() || !FRegisteredClients->removeSerial(serial)) {
        return false;
    }
    LOG("Client removed by hand: " + entry->ip + ":" + std::to_string(entry->port));
    m_conformance.unregistered(entry->ip, entry->port);
    emitChange(Change::Clients);
    return true;
}

void SimulatedDevice::LOG(const std::string &AText)
{
    m_journal.append(AText);
}

void SimulatedDevice::setLogWriteError(const std::string &reason)
{
    std::lock_guard lock(m_logErrorMutex);
    if (m_logWriteError.empty()) {
        m_logWriteError = reason;
    }
}

TOptional<ClientRegistry::Entry> SimulatedDevice::FindRegisteredClient(const std::string &address) const
{
    return FRegisteredClients->FindRegisteredClient(address);
}

DeviceStatus SimulatedDevice::status() const
{
    DeviceStatus status;
    status.id = id();
    status.started = m_started;
    status.serving = m_serving;
    status.state = FState.get();
    status.tcpPort = tcpPort();
    status.udpPort = udpPort();
    status.patients = FPatients->count();
    status.clients = FRegisteredClients->count();
    std::lock_guard lock(m_logErrorMutex);
    status.logWriteError = m_logWriteError;
    return status;
}

std::optional<OperatingState> SimulatedDevice::state() const
{
    return FState.get();
}

bool SimulatedDevice::isStarted() const
{
    return m_started;
}

std::uint16_t SimulatedDevice::tcpPort() const
{
    return fTCPServer->port();
}

std::uint16_t SimulatedDevice::udpPort() const
{
    return FUDPServer->port();
}

std::vector<TPacient> SimulatedDevice::patients() const
{
    return FPatients->snapshot();
}

std::vector<TRegisteredClient> SimulatedDevice::clients() const
{
    return FRegisteredClients->snapshot();
}

TrafficObserver SimulatedDevice::conformanceObserver()
{
    TrafficObserver observer;
    observer.connected = [this](const std::string &peer) {
        const std::uint64_t revision = m_conformance.revision();
        m_conformance.connected(peer);
        findingsSince(revision);
    };
    observer.served = [this](const std::string &peer, std::string_view request, const Response &response) {
        const std::uint64_t revision = m_conformance.revision();
        // Told on every way out below: each request may have counted, and SETQUEUES changed a client.
        struct Announce {
            SimulatedDevice &device;
            std::uint64_t revision;
            bool queuesSet;
            ~Announce()
            {
                device.emitChange(Change::Requests);
                if (queuesSet) {
                    device.emitChange(Change::Clients);
                }
                device.findingsSince(revision);
            }
        } announce{ *this, revision, response.verdict == RequestVerdict::Answered && response.type == mtSetQueues };
        const bool parsed
            = response.verdict != RequestVerdict::InvalidJson && response.verdict != RequestVerdict::Unfinished;
        m_conformance.served(
            peer, parsed ? messageTypeName(response.type) : std::string_view(), response.verdict, request);
        if (parsed) {
            emitTraffic({ TrafficEvent::Kind::Request, peer, 0, std::string(messageTypeName(response.type)) });
        }
        if (response.verdict != RequestVerdict::Answered) {
            return;
        }
        if (response.patientChange) {
            m_conformance.patientUpdated(peer, *response.patientChange);
        }
        // The hash as it is now: a change between the reply and this moment is as if it came after.
        if (response.type == mtPing) {
            m_conformance.pingAnswered(peer, FPatients->hash());
        } else if (response.type == mtGetPatients) {
            m_conformance.listSent(peer, FPatients->hash());
        }
    };
    observer.registered = [this](const std::string &ip, std::int32_t port) {
        const std::uint64_t revision = m_conformance.revision();
        m_conformance.registered(ip, port);
        emitTraffic({ TrafficEvent::Kind::Registered, ip, port, {} });
        emitChange(Change::Clients);
        findingsSince(revision);
    };
    observer.unregistered = [this](const std::string &ip, std::int32_t port) {
        m_conformance.unregistered(ip, port);
        emitChange(Change::Clients);
    };
    observer.notified = [this](const std::string &ip, std::int32_t port, ListenerVerdict verdict,
                            std::string_view detail) { m_conformance.notified(ip, port, verdict, detail); };
    return observer;
}

int SimulatedDevice::addListener(Listener listener)
{
    std::unique_lock lock(m_listenersMutex);
    const int id = m_nextListenerId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void SimulatedDevice::removeListener(int id)
{
    std::unique_lock lock(m_listenersMutex);
    std::erase_if(m_listeners, [id](const auto &listener) { return listener.first == id; });
}

void SimulatedDevice::emitChange(Change change)
{
    std::shared_lock lock(m_listenersMutex);
    for (const auto &listener : m_listeners) {
        listener.second(change);
    }
}

int SimulatedDevice::addTrafficListener(TrafficListener listener)
{
    std::unique_lock lock(m_trafficMutex);
    const int id = m_nextTrafficListenerId++;
    m_trafficListeners.emplace_back(id, std::move(listener));
    return id;
}

void SimulatedDevice::removeTrafficListener(int id)
{
    std::unique_lock lock(m_trafficMutex);
    std::erase_if(m_trafficListeners, [id](const auto &listener) { return listener.first == id; });
}

void SimulatedDevice::emitTraffic(const TrafficEvent &event)
{
    std::shared_lock lock(m_trafficMutex);
    for (const auto &listener : m_trafficListeners) {
        listener.second(event);
    }
}

} // namespace kelvara::sim
