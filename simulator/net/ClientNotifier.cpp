#include "net/ClientNotifier.h"

#include "faults/FaultPlan.h"
#include "net/NotificationSender.h"
#include "protocol/WireMessages.h"
#include "requests/ClientRegistry.h"

namespace kelvara::sim {

ClientNotifier::ClientNotifier(ClientRegistry &registry, FaultPlan *faults, LogSink log)
    : m_registry(registry)
    , m_faults(faults)
    , m_log(std::move(log))
{
}

DeliveryReport ClientNotifier::NotifyState(std::optional<OperatingState> state)
{
    return send(stateMessage(state), "STATE");
}

DeliveryReport ClientNotifier::NotifyPatientUpdate(const JsonValue &patientObject)
{
    return send(patientUpdateMessage(patientObject), "UPDATEPATIENT");
}

DeliveryReport ClientNotifier::send(const JsonValue &message, const std::string &name)
{
    const std::vector<ClientAddress> clients = m_registry.addresses();
    std::vector<std::optional<InjectedFault>> faults;
    if (m_faults != nullptr && !m_faults->empty()) {
        for (const ClientAddress &client : clients) {
            const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(client.port) & 0xFFFFu);
            faults.push_back(m_faults->forNotification(client.ip, port));
            if (faults.back() && m_log) {
                m_log(faultLogLine(
                    *faults.back(), "the " + name + " notification to " + client.ip + ":" + std::to_string(port)));
            }
        }
    }
    DeliveryReport report = SendToRegisteredClients(clients, message, faults);
    // A client's update notifies the others with no one to show the report to: the log keeps
    // every entry that missed a notification.
    if (m_log) {
        for (const DeliveryOutcome &outcome : report.outcomes) {
            if (outcome.verdict != ListenerVerdict::Delivered) {
                const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(outcome.client.port) & 0xFFFFu);
                m_log("Cannot notify the client at " + outcome.client.ip + ":" + std::to_string(port) + " of " + name
                    + ": " + outcome.detail);
            }
        }
    }
    return report;
}

} // namespace kelvara::sim
