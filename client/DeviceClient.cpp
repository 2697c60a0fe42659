/*
 * Implements DeviceClient on top of a Core holding the selected device, the last status and
 * patient hash, a patient cache and a callback dispatcher. Core also owns an optional notification
 * listener and an optional ping timer. Operations send one JSON request per connection to the
 * selected device and parse the reply, and failures surface as ClientError. Changes seen by pings,
 * by the timer thread or by device notifications are compared with the stored status and hash and
 * posted to the dispatcher, which calls the host on its own thread. The public DeviceClient
 * functions only forward to Core.
 */
#include "kelvara/DeviceClient.h"

#include "CallbackDispatcher.h"
#include "DeviceExchange.h"
#include "DeviceFinder.h"
#include "DeviceMessages.h"
#include "NotificationServer.h"
#include "PatientCache.h"
#include "PeriodicThread.h"
#include "WireText.h"
#include "kelvara/ClientError.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace kelvara {

// Thread contract: the public operations run one at a time (m_operationMutex). The ping thread and
// the notification thread share the fields under m_mutex with them and never take
// m_operationMutex, so that stopping those threads from an operation cannot deadlock; neither
// of them waits for a callback (the dispatcher runs those).
class DeviceClient::Core
{
public:
    explicit Core(ClientSettings settings)
        : m_settings(std::move(settings))
    {
    }

    // The ping timer and listener, whose threads call into this Core, are released first, while
    // every member they use still exists.
    ~Core()
    {
        // The threads that post go first; the dispatcher last.
        m_pingTimer.reset();
        m_listener.reset();
    }

    void setSettings(const ClientSettings &settings)
    {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }

    void setCallbacks(ClientCallbacks callbacks) { m_dispatcher.setCallbacks(std::move(callbacks)); }

    std::vector<FoundDevice> findDevices()
    {
        std::lock_guard operation(m_operationMutex);
        // The search lasts the discovery time, so it runs with only m_operationMutex held. The
        // ping and notification threads, which take m_mutex, keep working meanwhile.
        std::vector<FoundDevice> found = kelvara::findDevices(settings());
        std::lock_guard lock(m_mutex);
        // Replaced wholesale: setDevice accepts only ids from the latest search, even if that
        // search found none.
        m_found = found;
        return found;
    }

    void setDevice(const std::string &id)
    {
        std::lock_guard operation(m_operationMutex);
        std::lock_guard lock(m_mutex);
        const auto device
            = std::find_if(m_found.begin(), m_found.end(), [&](const FoundDevice &found) { return found.id == id; });
        if (device == m_found.end()) {
            throw ClientError(ErrorKind::UnknownDevice, "The last search found no device \"" + id + "\".");
        }
        // The port comes from m_settings directly under the lock already held. settings() would
        // lock m_mutex a second time.
        m_device = asio::ip::tcp::endpoint(asio::ip::make_address_v4(device->address), m_settings.devicePort);
        // The next ping reports the new device's state and list.
        m_lastHash.reset();
        m_lastStatus.reset();
    }

    std::uint16_t registerClient(std::uint16_t port, const std::vector<std::int32_t> &queues)
    {
        std::lock_guard operation(m_operationMutex);
        if (m_listener) {
            // The earlier registration is replaced; a device that cannot be told keeps it.
            try {
                unregister();
            } catch (const ClientError &) {
            }
        }
        // Resolved before the listener opens, so a missing device throws NoDevice without binding
        // a port.
        const asio::ip::tcp::endpoint device = selectedDevice();
        // The listener exists before the request so that its actual port can be sent. If the
        // request throws, the local unique_ptr destroys it and m_listener stays empty.
        auto listener = std::make_unique<NotificationServer>(
            port, [this](const std::string &bytes) { onNotification(bytes); },
            [this](const std::string &message) { m_dispatcher.postError(message); });
        requireOk(request(device, registerRequest(listener->port(), queues), "REGISTER"), "REGISTER");
        m_listener = std::move(listener);
        // Remembered so that unregister addresses the device registered with, even after setDevice
        // picks another.
        m_registeredWith = device;
        return m_listener->port();
    }

    void unregisterClient()
    {
        std::lock_guard operation(m_operationMutex);
        unregister();
    }

    bool isRegistered() const
    {
        std::lock_guard operation(m_operationMutex);
        return m_listener != nullptr;
    }

    void startPingTimer()
    {
        std::lock_guard operation(m_operationMutex);
        // A second start while the timer runs changes nothing, and the interval is read only here.
        if (!m_pingTimer) {
            m_pingTimer = std::make_unique<PeriodicThread>(
                settings().pingInterval, [this](std::stop_token stop) { pingFromTimer(stop); });
        }
    }

    void stopPingTimer()
    {
        std::lock_guard operation(m_operationMutex);
        m_pingTimer.reset();
    }

    // Not under m_operationMutex: the timer thread calls it too, and stopPingTimer holds that
    // mutex while the timer stops.
    void ping(std::stop_token stop = {})
    {
        const asio::ip::tcp::endpoint device = selectedDevice();
        const PatientHash answer = readPatientHash(request(device, pingRequest(), "PING", stop));
        bool hashChanged = false;
        {
            std::lock_guard lock(m_mutex);
            // Compared under m_mutex because onNotification also writes m_lastStatus. The first
            // ping after setDevice always posts, since m_lastStatus is then empty.
            if (m_lastStatus != answer.status) {
                m_lastStatus = answer.status;
                m_dispatcher.postStateChanged(answer.status.state, answer.status.until);
            }
            hashChanged = m_lastHash != answer.hash;
        }
        // The hash is stored only after the list was fetched. If fetch throws, m_lastHash keeps
        // its old value and the next ping fetches again.
        if (hashChanged) {
            fetch(device, stop);
            std::lock_guard lock(m_mutex);
            m_lastHash = answer.hash;
            m_dispatcher.postPatientsChanged();
        }
    }

    std::vector<Patient> fetchPatients()
    {
        // Fetch and snapshot are separate steps, so a notification applied between them shows up
        // in the result.
        fetch(selectedDevice(), {});
        return m_patients.snapshot();
    }

    std::vector<Patient> patients() const { return m_patients.snapshot(); }

    void updatePatient(const Patient &patient)
    {
        // Only the device's OK is checked, and m_patients is left unchanged here.
        requireOk(request(selectedDevice(), updatePatientRequest(patient), "UPDATEPATIENT"), "UPDATEPATIENT");
    }

private:
    // Returns a copy so callers use one consistent set of settings without holding m_mutex during
    // network waits.
    ClientSettings settings() const
    {
        std::lock_guard lock(m_mutex);
        return m_settings;
    }

    asio::ip::tcp::endpoint selectedDevice() const
    {
        std::lock_guard lock(m_mutex);
        if (!m_device) {
            throw ClientError(ErrorKind::NoDevice, "No device is selected.");
        }
        return *m_device;
    }

    JsonValue request(const asio::ip::tcp::endpoint &device, const JsonValue &message, std::string_view what,
        std::stop_token stop = {}) const
    {
        const std::string reply
            = exchangeWithDevice(device, requestText(message), what, settings().requestTimeout, std::move(stop));
        return parseMessage(reply, "answer to " + std::string(what));
    }

    void fetch(const asio::ip::tcp::endpoint &device, std::stop_token stop)
    {
        // readPatientList finishes before applyFetched is called, so a bad entry throws and leaves
        // the cache as it was.
        m_patients.applyFetched(readPatientList(request(device, getPatientsRequest(), "GETPATIENTS", stop)));
    }

    // Under m_operationMutex.
    void unregister()
    {
        // Nothing happens when not registered, so unregistering twice sends no request.
        if (!m_listener) {
            return;
        }
        // Listening ends also when the device refuses or cannot be reached.
        const std::unique_ptr<NotificationServer> listener = std::move(m_listener);
        // The local unique_ptr now owns the server and destroys it when this function returns or
        // throws.
        requireOk(request(m_registeredWith, unregisterRequest(), "UNREGISTER"), "UNREGISTER");
    }

    void pingFromTimer(std::stop_token stop)
    {
        try {
            ping(stop);
            std::lock_guard lock(m_mutex);
            // Cleared on success, so a failure that returns after a good ping is reported again.
            m_lastPingFailure.clear();
        } catch (const std::exception &e) {
            // A stop makes the exchange throw DeviceUnreachable. That error comes from stopping,
            // not from the device, and is not reported.
            if (stop.stop_requested()) {
                return;
            }
            // A device that is gone would otherwise fill the host's log once a second.
            std::lock_guard lock(m_mutex);
            // Example: three pings failing with the same text give the host one error, while a
            // failure with a different text is posted at once.
            if (m_lastPingFailure != e.what()) {
                m_lastPingFailure = e.what();
                m_dispatcher.postError(e.what());
            }
        }
    }

    // On the notification thread.
    void onNotification(const std::string &bytes)
    {
        try {
            const Notification notification = readNotification(parseMessage(bytes, "notification"));
            if (notification.kind == Notification::Kind::State) {
                std::lock_guard lock(m_mutex);
                // Storing the notified status stops the next ping from posting the same status
                // again.
                m_lastStatus = notification.status;
                m_dispatcher.postStateChanged(notification.status.state, notification.status.until);
            } else if (notification.kind == Notification::Kind::Patient) {
                // The hash is left as it was, so a later ping may still see a changed hash and
                // fetch the whole list.
                m_patients.applyNotified(notification.patient);
                m_dispatcher.postPatientsChanged();
            }
        } catch (const std::exception &e) {
            // Parse and read errors go to the host as error callbacks, and nothing is thrown back
            // to the notification thread.
            m_dispatcher.postError(e.what());
        }
    }

    // Held for a whole public operation, network waits included, and always taken before m_mutex
    // where both are held.
    mutable std::mutex m_operationMutex;
    mutable std::mutex m_mutex; // guards the fields up to m_lastPingFailure
    ClientSettings m_settings;
    std::vector<FoundDevice> m_found;
    std::optional<asio::ip::tcp::endpoint> m_device;
    std::optional<std::string> m_lastHash;
    std::optional<DeviceStatus> m_lastStatus;
    std::string m_lastPingFailure;

    PatientCache m_patients;
    CallbackDispatcher m_dispatcher;
    // Under m_operationMutex.
    std::unique_ptr<NotificationServer> m_listener;
    asio::ip::tcp::endpoint m_registeredWith;
    std::unique_ptr<PeriodicThread> m_pingTimer;
};

DeviceClient::DeviceClient(ClientSettings settings)
    : m_core(std::make_unique<Core>(std::move(settings)))
{
}

DeviceClient::~DeviceClient() = default;

void DeviceClient::setSettings(const ClientSettings &settings)
{
    m_core->setSettings(settings);
}

void DeviceClient::setCallbacks(ClientCallbacks callbacks)
{
    m_core->setCallbacks(std::move(callbacks));
}

std::vector<FoundDevice> DeviceClient::findDevices()
{
    return m_core->findDevices();
}

void DeviceClient::setDevice(const std::string &id)
{
    m_core->setDevice(id);
}

std::uint16_t DeviceClient::registerClient(std::uint16_t port, const std::vector<std::int32_t> &queues)
{
    return m_core->registerClient(port, queues);
}

void DeviceClient::unregisterClient()
{
    m_core->unregisterClient();
}

bool DeviceClient::isRegistered() const
{
    return m_core->isRegistered();
}

void DeviceClient::startPingTimer()
{
    m_core->startPingTimer();
}

void DeviceClient::stopPingTimer()
{
    m_core->stopPingTimer();
}

void DeviceClient::ping()
{
    m_core->ping();
}

std::vector<Patient> DeviceClient::fetchPatients()
{
    return m_core->fetchPatients();
}

std::vector<Patient> DeviceClient::patients() const
{
    return m_core->patients();
}

void DeviceClient::updatePatient(const Patient &patient)
{
    m_core->updatePatient(patient);
}

} // namespace kelvara
