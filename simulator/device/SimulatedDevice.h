#pragma once

#include "common/JsonValue.h"
#include "common/Optional.h"
#include "conformance/ConformanceMonitor.h"
#include "device/DeviceSettings.h"
#include "device/ListenerList.h"
#include "device/LogJournal.h"
#include "device/TrafficEvent.h"
#include "device/WireTranscripts.h"
#include "faults/FaultPlan.h"
#include "net/MainThreadHandoff.h"
#include "patients/Pacient.h"
#include "requests/ClientRegistry.h"
#include "requests/DeliveryReport.h"
#include "requests/DeviceState.h"
#include "requests/RegisteredClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace kelvara::sim {

class ClientNotifier;
class ConnectionSession;
class DiscoveryResponder;
class PatientRegister;
class RequestService;
class TcpServer;

// What the device shows of itself.
struct DeviceStatus {
    std::string id;
    // The operator's Start is in effect (the window's button reads "Stop").
    bool started = false;
    // Both servers run: started, and neither server failed to start.
    bool serving = false;
    std::optional<OperatingState> state; // none before the first start
    std::uint16_t tcpPort = 0; // as SimulatedDevice::tcpPort() and udpPort()
    std::uint16_t udpPort = 0;
    std::size_t patients = 0;
    std::size_t clients = 0;
    // Why the log could not be written to its file or standard output; empty while it can.
    std::string logWriteError;
};

// A patient as the device stored it (or, removed, as it told the clients of it), and what telling
// the registered clients about it did.
struct AddedPatient {
    TPacient patient;
    DeliveryReport delivery;
};
using ChangedPatient = AddedPatient;

// The simulated device: the discovery responder, the TCP server with the request service and every
// route, the client registry, the notifier, the patient register, the device state, the identifier,
// the patient counter and the log. The window, the headless runner and the control API are views of
// one device: they call the operator's operations below and follow its changes.
//
// Thread contract. The device belongs to the thread that made it (its own thread), which must run a
// Qt event loop while the device is started: discovery datagrams are answered there. start() and
// stop() run on the device's own thread; called from another thread, they are handed over and the
// caller waits. Every other operation may be called from any thread and runs on the caller's thread,
// its notifications included. Listeners run on the thread that made the change, with no lock of the
// device held; they must be quick and must not wait for another thread. Destroy the device on its
// own thread once nothing else calls it.
class SimulatedDevice
{
public:
    enum class Change {
        Started, // start() or stop() changed the status (also when a server failed to start)
        State, // the operator set the state (STOP and ENDSTOP requests do not count)
        PatientAdded, // the operator added a patient; it is in the list
        // The operator (also through the control API or a scenario) changed or removed a patient, or
        // the list was set back to the one loaded at launch. A client's UPDATEPATIENT is none: the
        // window shows it only at the operator's next change of the list, as it always did.
        Patients,
        // The registry changed: a client registered, unregistered, set its queues or was removed by
        // hand.
        Clients,
        // A request was served (a registered client's count of requests may have grown). Comes at
        // every request: a listener of it must cost next to nothing, e.g. set a flag.
        Requests,
        Delivery, // a notification went to the registered clients; their last outcomes changed
        Findings, // the conformance report has a new finding or a count that grew
        Faults, // a fault rule was added or removed, or a rule made a fault
        Restarted, // restart(): the servers started again with an empty registry
    };
    using Listener = std::function<void(Change)>;

    explicit SimulatedDevice(DeviceSettings settings = {});
    ~SimulatedDevice();

    SimulatedDevice(const SimulatedDevice &) = delete;
    SimulatedDevice &operator=(const SimulatedDevice &) = delete;

    // The operator's Start: the state becomes "normal", then the UDP server and the TCP server start.
    // A server that cannot bind raises std::runtime_error naming its port: the device counts as
    // started (a server started before the failing one stays active) and the next operation is Stop.
    // Does nothing when started.
    void start();
    // The operator's Stop: the state becomes "off", both servers stop (every connection closed, every
    // thread joined). Registrations and patients stay. Does nothing when stopped.
    void stop();

    // As a device that rebooted: the servers stop (when started) and start again, the client registry
    // is emptied (clients must register again), the patients stay, and the identifier is kept or,
    // with `newId`, drawn anew. Raises what start() raises. Hands over to the device's own thread
    // like start().
    void restart(bool newId);

    // The operator's state selector: sets the state and sends it to every registered client.
    DeliveryReport setState(OperatingState state);

    // The operator's add: `patient` gets the next id and the arrival time now, joins the end of the
    // list and is sent to every registered client.
    AddedPatient addPatient(TPacient patient);

    // The operator's change of a patient: `changes` holds members of the patient object (not "id"),
    // applied all or nothing as a client's UPDATEPATIENT is, and the whole patient is sent to every
    // registered client. Nothing when no patient has `id`; raises std::runtime_error (nothing
    // changed) for a member that is unknown or of the wrong kind.
    std::optional<ChangedPatient> changePatient(std::int32_t id, const JsonValue &changes);
    // The operator's removal of a patient. The protocol has no message for a removal, so every
    // registered client gets the patient's last form with the state "Deleted" in an UPDATEPATIENT
    // notification, once it is gone from the list (its hash changes, so a PING shows it too).
    // Nothing when no patient has `id`.
    std::optional<ChangedPatient> removePatient(std::int32_t id);

    // Appends every patient of `patients` as they are (ids and times kept), before the device serves:
    // a patient list loaded at start. The counter then continues after the largest id. They are the
    // list that resetPatients() and reset() go back to.
    void loadPatients(const std::vector<TPacient> &patients);
    // Adds fault rules loaded at start; reset() goes back to them.
    void loadFaults(const std::vector<FaultRule> &rules);

    // Each part alone back to where the launch left it, for a test suite between its tests; each
    // logs a line.
    // Every registration goes; nobody is told, as the protocol has no message for it.
    void clearClients();
    // The conformance report empties (see ConformanceMonitor::clear()).
    void clearReport();
    // The log lets every entry go, sequence numbers going on; gives the number of the entry that
    // says so, the first one kept.
    std::uint64_t clearLog();
    void clearTranscripts();
    // The patients become those loaded at launch, with the patient counter as it was then; nobody
    // is told (the list hash changes).
    void resetPatients();

    // The whole device back to where the launch left it, as one operation: the servers stop (every
    // connection closed, so that no request is under way), then the registrations, the conformance
    // report, the transcripts, the fault rules (those loaded at launch, their counts and chances
    // anew), the patients and the counter, the identifier and the log go back; the servers start
    // again with the state "normal", a stopped device included. Raises what start() raises. Hands
    // over to the device's own thread like start().
    void reset();

    DeliveryReport NotifyState();
    DeliveryReport NotifyPatientUpdate(const JsonValue &patientObject);

    // Removes the registration with `serial` (TRegisteredClient::serial) by hand, as if the client had
    // unregistered, and logs it; false when no entry has it.
    bool removeClient(std::uint64_t serial);

    // Appends one entry to the log; returns once it is there.
    void LOG(const std::string &AText);
    // The log's writer could not write to its file or standard output: the status names `reason`
    // (the first one only) from now on.
    void setLogWriteError(const std::string &reason);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

    DeviceStatus status() const;
    std::optional<OperatingState> state() const;
    bool isStarted() const;
    // A copy: a restart may change the identifier on the device's thread meanwhile.
    std::string id() const;
    // The ports the servers bind: as set up, and for a port set up as 0 the one that the first start
    // picked, which every later start binds again.
    std::uint16_t tcpPort() const;
    std::uint16_t udpPort() const;
    std::vector<TPacient> patients() const;
    std::vector<TRegisteredClient> clients() const;

    // The parts that views show and change. Changes made through them bypass the operator's
    // operations and notify nobody.
    LogJournal &journal() { return m_journal; }
    PatientRegister &patientList() { return *FPatients; }
    ClientRegistry &registeredClients() { return *FRegisteredClients; }
    // The fault injection rules; with none the device behaves as the protocol says.
    FaultPlan &faults() { return m_faults; }
    // What the device saw its clients do against the protocol's expectations.
    ConformanceMonitor &conformance() { return m_conformance; }
    // The recent exchanges with each client on the wire.
    WireTranscripts &transcripts() { return m_transcripts; }

    // Returns an id for removeListener(). Log entries are followed through journal().
    int addListener(Listener listener);
    void removeListener(int id);

    // What the device sees of its clients, as it happens: on the thread that met it, with no lock of
    // the device held; a listener must be quick. Returns an id for removeTrafficListener().
    int addTrafficListener(TrafficListener listener);
    void removeTrafficListener(int id);

private:
    void emitChange(Change change);
    void emitTraffic(const TrafficEvent &event);
    // Starts both servers and logs `line`; a server that cannot start is logged and raised.
    void startServers(const std::string &line);
    // Both servers stop and the device counts as stopped, in the state "off".
    void stopServers();
    // Makes the discovery responder, which answers with the identifier it was made with.
    void makeDiscoveryResponder(std::uint16_t port);
    bool onOwnThread() const;
    TrafficObserver conformanceObserver();
    // Tells the conformance report and the transcripts how each registration took a notification
    // that began at `startMs`.
    DeliveryReport watched(DeliveryReport report, std::int64_t startMs);
    // A patient stored or changed as `patientObject`: logged as `line`, the listeners told of
    // `change` (when given), every registered client notified.
    DeliveryReport patientChanged(
        const JsonValue &patientObject, const std::string &line, std::optional<Change> change);
    // Sets the patient counter after the largest id of `patients`; the caller holds m_addMutex.
    void countFrom(const std::vector<TPacient> &patients);
    // Tells the listeners of a change of the conformance report since it was at `revision`.
    void findingsSince(std::uint64_t revision);

    const DeviceSettings m_settings;
    std::unique_ptr<QObject> m_context; // lives on the device's thread; queued calls reach it there
    // Datagrams wait through it for the device's thread; stops drain it.
    MainThreadHandoff m_handoff;
    // start() and stop() from other threads; drained only by the event loop, never inside a stop.
    MainThreadHandoff m_operations;
    LogJournal m_journal;
    FaultPlan m_faults;
    ConformanceMonitor m_conformance;
    WireTranscripts m_transcripts;

    mutable std::mutex m_idMutex; // FMyID changes at a restart while other threads read it
    mutable std::mutex m_logErrorMutex;
    std::string m_logWriteError;
    std::string FMyID;
    std::unique_ptr<ClientRegistry> FRegisteredClients;
    std::unique_ptr<ClientNotifier> m_notifier;
    std::unique_ptr<PatientRegister> FPatients;
    DeviceState FState;
    std::unique_ptr<RequestService> m_requests;
    std::unique_ptr<ConnectionSession> m_session;
    std::unique_ptr<DiscoveryResponder> FUDPServer;
    std::unique_ptr<TcpServer> fTCPServer;

    std::mutex m_addMutex; // an id and its place in the list are taken together
    std::int32_t FID = 1;
    // Where reset() goes back to: what the launch loaded and the identifier it began with.
    std::vector<TPacient> m_launchPatients;
    std::vector<FaultRule> m_launchFaults;
    std::string m_launchId;

    std::atomic<bool> m_started = false;
    std::atomic<bool> m_serving = false;

    ListenerList<Change> m_listeners;

    ListenerList<const TrafficEvent &> m_trafficListeners;
};

} // namespace kelvara::sim
