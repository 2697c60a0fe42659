/*
 * Builds and owns every part of the device: registry, notifier, patient register, request service,
 * connection session and both servers. The constructor joins them through callbacks that feed one
 * traffic observer. That observer updates the conformance report and the transcripts and tells
 * listeners. Start, stop, restart and reset hop to the device's thread through m_operations and
 * stop the servers before changing state. Each then starts the servers again inside an Announce
 * whose destructor emits the change even when a bind throws. Every notification passes through
 * watched(), which records each client's outcome. Changes to the report are found by comparing its
 * revision before and after a step.
 */
#include "device/SimulatedDevice.h"

#include "device/DeviceIdGenerator.h"
#include "net/ClientNotifier.h"
#include "net/ConnectionSession.h"
#include "net/DiscoveryResponder.h"
#include "net/LocalIPv4Address.h"
#include "net/TcpServer.h"
#include "patients/PatientDateTime.h"
#include "patients/PatientRegister.h"
#include "requests/RequestTypes.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

namespace kelvara::sim {

namespace {

// The length of the identifier drawn at launch and at each restart with a new identifier.
constexpr int kDeviceIdLength = 10;

// Zeros in the settings mean defaults: a total of 0 takes TcpServer's default, and with a total of
// 9 and no per-address limit each address gets (9 + 1) / 2 = 5. Rounding up lets a total of 1
// still allow one connection.
ConnectionLimits connectionLimits(const DeviceSettings &settings)
{
    ConnectionLimits limits;
    limits.total = settings.maxConnections == 0 ? TcpServer::defaultMaxConnections() : settings.maxConnections;
    // Half of the whole by default: one address that opens connections and sends nothing (a broken or
    // hostile client) leaves the other half to the practice's other computers.
    limits.perAddress
        = settings.maxConnectionsPerAddress == 0 ? (limits.total + 1) / 2 : settings.maxConnectionsPerAddress;
    limits.firstByte = settings.firstByteTimeout;
    return limits;
}

std::int64_t deviceNowMs()
{
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, used as the start and end of a notification in the
    // transcripts.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string idText(const JsonValue &patientObject)
{
    // "?" when the object has no "id" member, so the log line can still be built.
    const JsonValue *id = patientObject.find("id");
    return id != nullptr ? id->text() : std::string("?");
}

} // namespace

SimulatedDevice::SimulatedDevice(DeviceSettings settings)
    : m_settings(std::move(settings))
    , m_context(std::make_unique<QObject>())
    , m_handoff([this] {
        // m_context is declared before both handoffs, so it exists here. A queued call to an
        // object living on the device's thread runs in that thread's event loop, so the drain
        // happens there and not on the thread that queued the work.
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_handoff.drain(); }, Qt::QueuedConnection);
    })
    , m_operations([this] {
        QMetaObject::invokeMethod(
            m_context.get(), [this] { m_operations.drain(); }, Qt::QueuedConnection);
    })
    , m_faults(m_settings.faultRandomStart.value_or(std::random_device()()))
    , m_transcripts(m_settings.transcriptLimits)
{
    m_journal.setKeep(m_settings.logKeep);
    m_faults.setChangeListener([this] { emitChange(Change::Faults); });
    // The responder carries the identifier from its construction on, so the identifier comes first.
    FMyID = m_settings.deviceId.empty() ? GenerateDeviceID(kDeviceIdLength) : m_settings.deviceId;
    m_launchId = FMyID;
    // Null when fault injection is off, so the notifier, session and servers get no plan. m_faults
    // itself still exists, and reset() and loadFaults() still use it.
    FaultPlan *const faults = m_settings.faultInjection ? &m_faults : nullptr;
    FRegisteredClients = std::make_unique<ClientRegistry>();
    m_notifier
        = std::make_unique<ClientNotifier>(*FRegisteredClients, faults, [this](const std::string &line) { LOG(line); });
    FPatients = std::make_unique<PatientRegister>();
    // The same observer goes to the request service and to the session.
    const TrafficObserver observer = conformanceObserver();
    // The service keeps references to the registry, state and patients built just above; they are
    // declared before m_requests and so outlive it.
    m_requests = std::make_unique<RequestService>(makeRequestService({ .registry = *FRegisteredClients,
        .state = FState,
        .patients = *FPatients,
        .log = [this](const std::string &line) { LOG(line); },
        .pushPatientUpdate =
            [this](const JsonValue &patientObject, const std::string &peer) {
                // The window shows a client's change only at the operator's next change of the list,
                // so no listener is told of it.
                return patientChanged(patientObject, "Patient " + idText(patientObject) + " changed by " + peer, {});
            },
        .observer = observer }));
    m_session = std::make_unique<ConnectionSession>(
        *m_requests, faults, observer, [this](const std::string &line) { LOG(line); });
    makeDiscoveryResponder(m_settings.udpPort);
    // The session serves each accepted connection; connectionLimits turns zero settings into
    // defaults.
    fTCPServer = std::make_unique<TcpServer>(
        m_settings.listenAddress, m_settings.tcpPort,
        [this](TcpConnection &connection) { m_session->serveConnection(connection); }, m_handoff,
        connectionLimits(m_settings));
    fTCPServer->setFaultPlan(faults);
    fTCPServer->setLog([this](const std::string &line) { LOG(line); });
    // Fault lines reach the transcripts only when transcripts are on.
    if (m_settings.wireTranscripts) {
        fTCPServer->setFaultObserver(
            [this](const std::string &peer, const std::string &line) { m_transcripts.faultInjected(peer, line); });
    }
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

// The assignment destroys the previous responder only after the new one is built. Restart and
// reset call this with the servers stopped, passing the old responder's port.
void SimulatedDevice::makeDiscoveryResponder(std::uint16_t port)
{
    FUDPServer
        = std::make_unique<DiscoveryResponder>(m_settings.listenAddress, port, m_handoff, id(), LocalIPv4Address);
    FUDPServer->setFaultPlan(
        m_settings.faultInjection ? &m_faults : nullptr, [this](const std::string &line) { LOG(line); });
    if (m_settings.wireTranscripts) {
        FUDPServer->setDatagramObserver([this](const DiscoveryDatagram &datagram) {
            // Converts the datagram's time points to milliseconds; answer stays empty when the
            // responder sent none.
            const auto ms = [](std::chrono::system_clock::time_point time) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
            };
            m_transcripts.discovery(datagram.address, datagram.port, datagram.datagram, ms(datagram.received),
                datagram.answer ? std::optional<std::string_view>(*datagram.answer) : std::nullopt,
                ms(datagram.answered), datagram.fault);
        });
    }
}

std::string SimulatedDevice::id() const
{
    // Restart and reset write FMyID on the device's thread while other threads read it.
    std::lock_guard lock(m_idMutex);
    return FMyID;
}

bool SimulatedDevice::onOwnThread() const
{
    // The device's own thread is the one m_handoff counts as its main thread.
    return m_handoff.isMainThread();
}

void SimulatedDevice::start()
{
    if (!onOwnThread()) {
        // From another thread the call is queued on m_operations, reruns on the device's thread
        // and blocks the caller until it is done.
        m_operations.runAndWait([this] { start(); });
        return;
    }
    if (m_started) {
        return;
    }
    // Set before the servers start, so a bind failure still leaves the device started and the next
    // operation is Stop.
    m_started = true;
    FState.set(OperatingState::Normal);
    struct Announce {
        SimulatedDevice &device;
        // The destructor emits Started whether startServers returns or throws, so listeners learn
        // of a failed start too.
        ~Announce() { device.emitChange(Change::Started); }
    } announce{ *this };
    startServers("Device started: state normal");
}

void SimulatedDevice::startServers(const std::string &line)
{
    // UDP starts first: if TCP then throws, UDP stays running and m_serving stays false.
    try {
        FUDPServer->start();
        fTCPServer->start();
    } catch (const std::exception &failure) {
        LOG(std::string("The device cannot serve: ") + failure.what());
        // Rethrown after logging so the caller sees the failure.
        throw;
    }
    m_serving = true;
    LOG(line);
}

void SimulatedDevice::stopServers()
{
    m_started = false;
    m_serving = false;
    FState.set(OperatingState::Off);
    // Flags and state change first; then UDP stops before TCP, as in the destructor.
    FUDPServer->stop();
    fTCPServer->stop();
}

void SimulatedDevice::stop()
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this] { stop(); });
        return;
    }
    // A stopped device logs nothing and emits no Started change.
    if (!m_started) {
        return;
    }
    stopServers();
    LOG("Device stopped: state off");
    emitChange(Change::Started);
}

void SimulatedDevice::restart(bool newId)
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this, newId] { restart(newId); });
        return;
    }
    // Logged before anything, so a failure below follows this line in the log.
    LOG(newId ? "Device restart with a new identifier" : "Device restart");
    if (m_started) {
        stopServers();
    }
    // The report learns that these registrations ended, so that the clients' new ones are no
    // duplicates.
    for (const TRegisteredClient &client : FRegisteredClients->clear()) {
        m_conformance.forgotten(client.ip, client.port);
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
    // As in start(): counted as started before the servers try to bind.
    m_started = true;
    FState.set(OperatingState::Normal);
    struct Announce {
        SimulatedDevice &device;
        ~Announce() { device.emitChange(Change::Restarted); }
    } announce{ *this };
    startServers("Device restarted: state normal");
}

void SimulatedDevice::reset()
{
    if (!onOwnThread()) {
        m_operations.runAndWait([this] { reset(); });
        return;
    }
    // Stopped servers leave no request under way that could change what is set back below.
    if (m_started) {
        // Skipped when already stopped; the servers start again below either way.
        stopServers();
    }
    // A client learns that the device forgot it from its first refused request, as after a restart.
    for (const TRegisteredClient &client : FRegisteredClients->clear()) {
        m_conformance.forgotten(client.ip, client.port);
    }
    emitChange(Change::Clients);
    m_conformance.clear();
    emitChange(Change::Findings);
    m_transcripts.clear();
    // The fault plan goes back to the rules as loadFaults stored them, with the settings' random
    // start.
    m_faults.reset(m_launchFaults, m_settings.faultRandomStart);
    {
        std::lock_guard lock(m_addMutex);
        // Under m_addMutex, as in addPatient, so no add can take an id between the list's
        // replacement and the counter's.
        FPatients->replaceAll(m_launchPatients);
        countFrom(m_launchPatients);
    }
    emitChange(Change::Patients);
    // The responder answers with the identifier it was built with, so it is rebuilt only when a
    // restart changed the identifier.
    if (id() != m_launchId) {
        {
            std::lock_guard lock(m_idMutex);
            FMyID = m_launchId;
        }
        makeDiscoveryResponder(FUDPServer->port());
    }
    // Cleared after the other parts go back, so the line startServers writes is the first entry
    // kept.
    m_journal.clear();
    m_started = true;
    FState.set(OperatingState::Normal);
    struct Announce {
        SimulatedDevice &device;
        ~Announce() { device.emitChange(Change::Restarted); }
    } announce{ *this };
    startServers("Device reset: as at launch, state normal");
}

// Unlike restart, the servers keep running; each removed client is logged on its own.
void SimulatedDevice::clearClients()
{
    for (const TRegisteredClient &client : FRegisteredClients->clear()) {
        // The client learns so from its first refused request, as after a restart.
        m_conformance.forgotten(client.ip, client.port);
        LOG("Client removed by hand: " + client.ip + ":" + std::to_string(client.port));
    }
    emitChange(Change::Clients);
}

void SimulatedDevice::clearReport()
{
    m_conformance.clear();
    LOG("Conformance report cleared");
    emitChange(Change::Findings);
}

std::uint64_t SimulatedDevice::clearLog()
{
    m_journal.clear();
    // The number append gives is that of the "Log cleared" entry.
    return m_journal.append("Log cleared");
}

void SimulatedDevice::clearTranscripts()
{
    m_transcripts.clear();
    LOG("Wire transcripts cleared");
}

void SimulatedDevice::resetPatients()
{
    {
        std::lock_guard lock(m_addMutex);
        FPatients->replaceAll(m_launchPatients);
        // After this, the next added patient gets one more than the largest id loaded at launch.
        countFrom(m_launchPatients);
    }
    LOG("Patients set back to the list loaded at launch: " + std::to_string(m_launchPatients.size()));
    emitChange(Change::Patients);
}

void SimulatedDevice::countFrom(const std::vector<TPacient> &patients)
{
    // Launch ids 3 and 7 give FID 7, so addPatient's next id is 8.
    FID = 1;
    for (const TPacient &patient : patients) {
        FID = std::max(FID, patient.id);
    }
}

DeliveryReport SimulatedDevice::setState(OperatingState state)
{
    // The state is set, logged and reported to listeners before the clients are notified; the
    // clients' outcomes are returned.
    FState.set(state);
    LOG("State set to " + std::string(stateText(state)));
    emitChange(Change::State);
    return NotifyState();
}

AddedPatient SimulatedDevice::addPatient(TPacient patient)
{
    // Stamped outside the lock; only the id and the insertion need it.
    patient.registrace = currentDateTime();
    JsonValue patientObject;
    {
        std::lock_guard lock(m_addMutex);
        // The id and the insertion share one lock, so two concurrent adds cannot take the same id
        // or join the list out of id order.
        patient.id = FID + 1;
        FID += 1;
        patientObject = FPatients->add(patient);
    }
    // Notified after the lock is released, so listeners and clients run with no device lock held.
    DeliveryReport delivery
        = patientChanged(patientObject, "Patient " + std::to_string(patient.id) + " added", Change::PatientAdded);
    return { std::move(patient), std::move(delivery) };
}

std::optional<ChangedPatient> SimulatedDevice::changePatient(std::int32_t id, const JsonValue &changes)
{
    // Rejected before the register is touched, so nothing changes.
    if (changes.find("id") != nullptr) {
        throw std::runtime_error("\"id\" is the patient's number: it cannot be changed");
    }
    // No value when no patient has `id`.
    const std::optional<JsonValue> updated = FPatients->applyUpdate(id, changes);
    if (!updated) {
        return std::nullopt;
    }
    TPacient patient;
    // The returned patient is rebuilt from the updated object, so it shows every member as stored.
    patient.LoadFromJSON(*updated);
    DeliveryReport delivery = patientChanged(*updated, "Patient " + std::to_string(id) + " changed", Change::Patients);
    return ChangedPatient{ std::move(patient), std::move(delivery) };
}

std::optional<ChangedPatient> SimulatedDevice::removePatient(std::int32_t id)
{
    std::optional<TPacient> removed = FPatients->remove(id);
    if (!removed) {
        return std::nullopt;
    }
    // Set on the removed copy, after it left the list, so the notification carries spSmazan while
    // the register no longer holds it.
    removed->stav = TStavPacient::spSmazan;
    DeliveryReport delivery
        = patientChanged(removed->SavetoJSON({}), "Patient " + std::to_string(id) + " removed", Change::Patients);
    return ChangedPatient{ std::move(*removed), std::move(delivery) };
}

DeliveryReport SimulatedDevice::patientChanged(
    const JsonValue &patientObject, const std::string &line, std::optional<Change> change)
{
    LOG(line);
    // A client's change passes no change here, so no listener is told of it.
    if (change) {
        emitChange(*change);
    }
    return NotifyPatientUpdate(patientObject);
}

void SimulatedDevice::loadPatients(const std::vector<TPacient> &patients)
{
    std::lock_guard lock(m_addMutex);
    for (const TPacient &patient : patients) {
        FPatients->add(patient);
        FID = std::max(FID, patient.id);
    }
    // Appended, so that every load is what reset() and resetPatients() return to.
    m_launchPatients.insert(m_launchPatients.end(), patients.begin(), patients.end());
}

void SimulatedDevice::loadFaults(const std::vector<FaultRule> &rules)
{
    const std::vector<FaultRule> stored = m_faults.add(rules);
    // Keeps the rules in the form m_faults stored them.
    m_launchFaults.insert(m_launchFaults.end(), stored.begin(), stored.end());
}

DeliveryReport SimulatedDevice::NotifyState()
{
    // Taken before sending, so the transcript spans the whole delivery.
    const std::int64_t started = deviceNowMs();
    return watched(m_notifier->NotifyState(FState.get()), started);
}

DeliveryReport SimulatedDevice::NotifyPatientUpdate(const JsonValue &patientObject)
{
    const std::int64_t started = deviceNowMs();
    return watched(m_notifier->NotifyPatientUpdate(patientObject), started);
}

DeliveryReport SimulatedDevice::watched(DeliveryReport report, std::int64_t startMs)
{
    // The revision before any outcome lets findingsSince emit Findings at most once for the whole
    // delivery.
    const std::uint64_t revision = m_conformance.revision();
    // One time point for every registry entry of this delivery.
    const auto now = std::chrono::system_clock::now();
    const std::int64_t doneMs = deviceNowMs();
    for (const DeliveryOutcome &outcome : report.outcomes) {
        if (m_settings.wireTranscripts) {
            m_transcripts.notification(outcome.client.ip, outcome.client.port, report.message, startMs, doneMs,
                outcome.verdict, outcome.detail, outcome.fault);
        }
        m_conformance.notified(outcome.client.ip, outcome.client.port, outcome.verdict, outcome.detail);
        FRegisteredClients->recordDelivery(outcome.client, outcome.verdict, outcome.detail, now);
        if (outcome.verdict != ListenerVerdict::Delivered) {
            emitTraffic({ TrafficEvent::Kind::NotificationFailed, outcome.client.ip, outcome.client.port, {} });
        }
    }
    // With no registered client there is no outcome and no Delivery change.
    if (!report.outcomes.empty()) {
        emitChange(Change::Delivery);
    }
    findingsSince(revision);
    return report;
}

void SimulatedDevice::findingsSince(std::uint64_t revision)
{
    // E.g. revision 4 before and 6 after give one Findings, however many findings came in between.
    if (m_conformance.revision() != revision) {
        emitChange(Change::Findings);
    }
}

bool SimulatedDevice::removeClient(std::uint64_t serial)
{
    // The snapshot supplies the address and port for the log and the report. If another thread
    // removed the entry meanwhile, removeSerial fails and false is returned.
    const std::vector<TRegisteredClient> entries = FRegisteredClients->snapshot();
    const auto entry = std::find_if(
        entries.begin(), entries.end(), [serial](const TRegisteredClient &client) { return client.serial == serial; });
    if (entry == entries.end() || !FRegisteredClients->removeSerial(serial)) {
        return false;
    }
    LOG("Client removed by hand: " + entry->ip + ":" + std::to_string(entry->port));
    m_conformance.forgotten(entry->ip, entry->port);
    emitChange(Change::Clients);
    return true;
}

void SimulatedDevice::LOG(const std::string &AText)
{
    // Every log line of the device goes to the journal.
    m_journal.append(AText);
}

void SimulatedDevice::setLogWriteError(const std::string &reason)
{
    std::lock_guard lock(m_logErrorMutex);
    // Only the first reason is kept; status() reads it under the same mutex.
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
    // Each field is read on its own, so the status may mix moments; only logWriteError is read
    // under a lock.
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
    // Received requests reach the transcripts only when transcripts are on.
    if (m_settings.wireTranscripts) {
        observer.received = [this](const std::string &peer, std::string_view receipt) {
            m_transcripts.requestReceived(peer, receipt);
        };
    }
    observer.connected = [this](const std::string &peer) {
        // Captures the revision before and after, so a new finding is announced once.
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
        // The type is known only for a request that parsed; the others are recorded with an empty
        // type name.
        const bool parsed = response.verdict != RequestVerdict::InvalidJson
            && response.verdict != RequestVerdict::Unfinished && response.verdict != RequestVerdict::TooLong
            && response.verdict != RequestVerdict::RepeatedMember;
        m_conformance.served(
            peer, parsed ? messageTypeName(response.type) : std::string_view(), response.verdict, request);
        if (m_settings.wireTranscripts) {
            m_transcripts.requestServed(
                peer, parsed ? messageTypeName(response.type) : std::string_view(), response.verdict);
        }
        if (parsed) {
            // Only parsed requests become traffic events; the port is 0, since only the peer text
            // is known here.
            emitTraffic({ TrafficEvent::Kind::Request, peer, 0, std::string(messageTypeName(response.type)) });
        }
        // A patient change counts only for an answered request.
        if (response.verdict != RequestVerdict::Answered) {
            return;
        }
        if (response.patientChange) {
            m_conformance.patientUpdated(peer, *response.patientChange);
        }
    };
    observer.replied
        = [this](const std::string &peer, const Response &response, std::string_view reply, const std::string &fault) {
              if (m_settings.wireTranscripts) {
                  m_transcripts.replyWritten(peer, reply, fault);
              }
              // A reply that a fault changed or held back is no answer the client could go by.
              if (response.verdict != RequestVerdict::Answered || !fault.empty()) {
                  return;
              }
              // The hash as it is now: a change between the reply and this moment is as if it came after.
              if (response.type == mtPing) {
                  m_conformance.pingAnswered(peer, FPatients->hash());
              } else if (response.type == mtGetPatients) {
                  const std::uint64_t revision = m_conformance.revision();
                  m_conformance.listSent(peer, FPatients->hash());
                  findingsSince(revision);
              }
          };
    // The report first, then the traffic event, then Clients, then any new finding.
    observer.registered = [this](const std::string &ip, std::int32_t port) {
        const std::uint64_t revision = m_conformance.revision();
        m_conformance.registered(ip, port);
        emitTraffic({ TrafficEvent::Kind::Registered, ip, port, {} });
        emitChange(Change::Clients);
        findingsSince(revision);
    };
    // Unlike registration, no check for new findings follows.
    observer.unregistered = [this](const std::string &ip, std::int32_t port) {
        m_conformance.unregistered(ip, port);
        emitChange(Change::Clients);
    };
    // Passed to the report only; no change or findings check is emitted here.
    observer.notified = [this](const std::string &ip, std::int32_t port, ListenerVerdict verdict,
                            std::string_view detail) { m_conformance.notified(ip, port, verdict, detail); };
    return observer;
}

int SimulatedDevice::addListener(Listener listener)
{
    return m_listeners.add(std::move(listener));
}

void SimulatedDevice::removeListener(int id)
{
    m_listeners.remove(id);
}

void SimulatedDevice::emitChange(Change change)
{
    // Runs the listeners on the caller's thread.
    m_listeners.call(change);
}

int SimulatedDevice::addTrafficListener(TrafficListener listener)
{
    return m_trafficListeners.add(std::move(listener));
}

void SimulatedDevice::removeTrafficListener(int id)
{
    m_trafficListeners.remove(id);
}

void SimulatedDevice::emitTraffic(const TrafficEvent &event)
{
    // Runs the traffic listeners on the thread that met the event.
    m_trafficListeners.call(event);
}

} // namespace kelvara::sim
