/*
 * Turns a device state or an updated patient object into its notification message and sends it to
 * the registry's current client addresses, returning the delivery report.
 */
#include "ClientNotifier.h"

#include "ClientRegistry.h"
#include "NotificationSender.h"
#include "WireMessages.h"

ClientNotifier::ClientNotifier(ClientRegistry &registry)
    : m_registry(registry)
{
}

DeliveryReport ClientNotifier::NotifyState(const std::string &state)
{
    return SendToRegisteredClients(m_registry.Addresses(), StateMessage(state));
}

DeliveryReport ClientNotifier::NotifyPatientUpdate(const JsonValue &patientObject)
{
    return SendToRegisteredClients(m_registry.Addresses(), PatientUpdateMessage(patientObject));
}
