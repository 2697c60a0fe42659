#pragma once

#include "kelvara/ClientSettings.h"
#include "kelvara/Patient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvara {

// A device that answered a search: its identifier and the address its answer came from.
struct FoundDevice {
    std::string id;
    std::string address;

    bool operator==(const FoundDevice &) const = default;
};

// What the client reports on its own threads.
struct ClientCallbacks {
    // The patient list changed; patients() has the new one.
    std::function<void()> patientsChanged;
    // The device's state changed (or was seen for the first time). `until` is the end of a pause
    // as an OLE Automation date (days since 30 December 1899); 0 when the device names none.
    std::function<void(DeviceState state, double until)> stateChanged;
    // A fault of the client's own threads: the ping failed, a notification could not be read.
    // The ping reports a failure once, and again only when it fails differently or after it worked.
    std::function<void(const std::string &message)> error;
};

// A client of one device at a time: searches for devices, selects one, registers with it to take
// its notifications, pings it and keeps its patient list.
//
// Errors are ClientError exceptions. Every operation may be called from any thread; operations
// that talk to the device wait for it, at most for the request time-out of the settings.
//
// Callbacks come one at a time on the client's callback thread, never on the caller's. The client
// calls no callback while it holds a lock, so a callback may call patients() and any other
// operation. Stopping the ping, unregistering and destroying the client never wait for a callback
// that is running: a host whose callback waits for the thread that stops the client cannot
// deadlock. Once the client is destroyed no further callback starts; one that is running finishes
// on its own.
class DeviceClient
{
public:
    explicit DeviceClient(ClientSettings settings = {});
    ~DeviceClient();

    DeviceClient(const DeviceClient &) = delete;
    DeviceClient &operator=(const DeviceClient &) = delete;

    // Applies to the operations that start after this call.
    void setSettings(const ClientSettings &settings);
    void setCallbacks(ClientCallbacks callbacks);

    // Sends a discovery request to the targets of the settings and collects the answers for the
    // discovery time: each device once, in the order in which they answered.
    std::vector<FoundDevice> findDevices();

    // Selects a device that the last search found.
    void setDevice(const std::string &id);

    // Listens for the device's notifications on `port` (0: a port that the system picks) on every
    // IPv4 address, then registers with the selected device with that port and `queues`. Returns
    // the port. A registration that fails leaves nothing listening. Registering again first ends
    // the earlier registration.
    std::uint16_t registerClient(std::uint16_t port, const std::vector<std::int32_t> &queues);

    // Unregisters from the device registered with and stops listening, also when the device
    // refuses. Does nothing when not registered.
    void unregisterClient();

    bool isRegistered() const;

    // Pings the selected device about once per ping interval on a thread of the client's, the
    // first time at once. Does nothing when already started.
    void startPingTimer();
    // Does nothing when not started.
    void stopPingTimer();

    // One ping now, as the timer does it: a state that differs from the one last seen fires
    // stateChanged; a patient list hash that differs from the one last seen fetches the list and
    // fires patientsChanged.
    void ping();

    // Fetches the device's patient list now and takes it over; fires no callback.
    std::vector<Patient> fetchPatients();

    // The patient list as the client knows it now, from its last fetch and the notifications
    // since. The device's replies carry only ASCII, so a character beyond it arrives as "?"; a
    // text that a notification brought in full is kept while the device's list shows it so.
    std::vector<Patient> patients() const;

    // Sends the patient to the selected device, which takes every field of it and tells every
    // registered client. Fails when the device has no patient with its id.
    void updatePatient(const Patient &patient);

private:
    class Core;
    std::unique_ptr<Core> m_core;
};

} // namespace kelvara
