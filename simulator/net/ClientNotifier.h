#pragma once

#include "common/JsonValue.h"
#include "protocol/OperatingState.h"
#include "requests/DeliveryReport.h"

#include <functional>
#include <optional>
#include <string>

namespace kelvara::sim {

class ClientRegistry;
class FaultPlan;

// Tells every registered client about a change: a new device state chosen by the operator, or a
// patient that was added or updated. Each call takes a copy of the registry's addresses under the
// registry's lock and connects to the clients with no lock held.
//
// Runs on the calling thread (the main thread for the operator's changes, a connection thread for
// a client's update) and blocks it while the clients are served, all at once (about one connect
// time-out when some are unreachable). Every client is tried; the report tells which failed.
class ClientNotifier
{
public:
    using LogSink = std::function<void(const std::string &)>;

    // `faults` (null: none) may replace a delivery to an entry; each fault is written to `log`, and
    // so is each entry's outcome: "Notified 127.0.0.1:5000 of STATE break", or the failure.
    explicit ClientNotifier(ClientRegistry &registry, FaultPlan *faults = nullptr, LogSink log = {});

    DeliveryReport NotifyState(std::optional<OperatingState> state);
    // `patientObject` is the patient's full JSON object, taken under the register's lock.
    DeliveryReport NotifyPatientUpdate(const JsonValue &patientObject);

private:
    // `name` is the message's type, `subject` what the log calls it ("STATE break").
    DeliveryReport send(const JsonValue &message, const std::string &name, const std::string &subject);

    ClientRegistry &m_registry;
    FaultPlan *const m_faults;
    const LogSink m_log;
};

} // namespace kelvara::sim
