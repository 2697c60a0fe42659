#include "ClientNotifier.h"

#include "ClientRegistry.h"
#include "NotificationMessages.h"
#include "NotificationSender.h"

ClientNotifier::ClientNotifier(ClientRegistry &registry)
    : m_registry(registry)
{
}

void ClientNotifier::NotifyState(const std::string &state)
{
    SendToRegisteredClients(m_registry.Addresses(), StateMessage(state));
}

void ClientNotifier::NotifyPatientUpdate(const JsonValue &patientObject)
{
    SendToRegisteredClients(m_registry.Addresses(), PatientUpdateMessage(patientObject));
}
