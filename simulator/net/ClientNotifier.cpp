/*
 * Sends a device state or a patient update to every registered client and logs the result. send
 * copies the registry's addresses, asks the fault plan about each client and logs each fault
 * before anything is sent. It then passes the faults to SendToRegisteredClients, attaches each
 * fault line to the outcome at the same index and logs every outcome.
 */
#include "net/ClientNotifier.h"

#include "common/JsonWriter.h"
#include "faults/FaultPlan.h"
#include "net/NotificationSender.h"
#include "protocol/WireMessages.h"
#include "requests/ClientRegistry.h"

namespace kelvara::sim {

namespace {

std::string registrationText(const ClientAddress &client)
{
    // The port as the device connects to it: its low 16 bits.
    return client.ip + ":" + std::to_string(static_cast<std::uint32_t>(client.port) & 0xFFFFu);
}

} // namespace

ClientNotifier::ClientNotifier(ClientRegistry &registry, FaultPlan *faults, LogSink log)
    : m_registry(registry)
    , m_faults(faults)
    , m_log(std::move(log))
{
}

DeliveryReport ClientNotifier::NotifyState(std::optional<OperatingState> state)
{
    const std::string text(stateText(state));
    // A state with no text is logged as plain "STATE".
    return send(stateMessage(state), "STATE", text.empty() ? std::string("STATE") : "STATE " + text);
}

DeliveryReport ClientNotifier::NotifyPatientUpdate(const JsonValue &patientObject)
{
    const JsonValue *id = patientObject.find("id");
    // A patient without an "id" is logged as "?".
    return send(patientUpdateMessage(patientObject), "UPDATEPATIENT",
        "UPDATEPATIENT " + (id != nullptr ? id->text() : std::string("?")));
}

DeliveryReport ClientNotifier::send(const JsonValue &message, const std::string &name, const std::string &subject)
{
    const std::vector<ClientAddress> clients = m_registry.addresses();
    std::vector<std::optional<InjectedFault>> faults;
    // faultLines has one slot per client, so index i stays paired with clients[i]; faults stays
    // empty when there is no plan, which the check on faults.size() below allows for.
    std::vector<std::string> faultLines(clients.size());
    if (m_faults != nullptr && !m_faults->empty()) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const ClientAddress &client = clients[i];
            const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(client.port) & 0xFFFFu);
            faults.push_back(m_faults->forNotification(client.ip, port));
            if (faults.back()) {
                faultLines[i]
                    = faultLogLine(*faults.back(), "the " + name + " notification to " + registrationText(client));
                if (m_log) {
                    m_log(faultLines[i]);
                }
            }
        }
    }
    DeliveryReport report = SendToRegisteredClients(clients, message, faults);
    if (!clients.empty()) {
        // The message text is set only when there was a client to send it to.
        report.message = toCompactText(message);
    }
    // Both bounds are checked because the report need not have one outcome per client.
    for (std::size_t i = 0; i < report.outcomes.size() && i < faultLines.size(); ++i) {
        report.outcomes[i].fault = std::move(faultLines[i]);
    }
    // Every entry's outcome is logged, so that whoever drives the device (a test on GET /log) sees
    // each client told, or why not. A dropped notification has its fault line only.
    if (m_log) {
        for (std::size_t i = 0; i < report.outcomes.size(); ++i) {
            const DeliveryOutcome &outcome = report.outcomes[i];
            const std::string address = registrationText(outcome.client);
            if (outcome.verdict != ListenerVerdict::Delivered) {
                m_log("Cannot notify the client at " + address + " of " + subject + ": " + outcome.detail);
            } else if (i >= faults.size() || !faults[i] || faults[i]->kind != FaultKind::Drop) {
                m_log("Notified " + address + " of " + subject);
            }
        }
    }
    return report;
}

} // namespace kelvara::sim
