#include "requests/tests/ServiceParts.h"

#include "protocol/MessageFormatError.h"
#include "protocol/Response.h"
#include "requests/PatientRequests.h"

#include <utility>

namespace kelvara::sim {

ServiceParts::ServiceParts()
    : service(registry, state, log.Sink())
{
    state.Set(kStateNormal);
    InstallPatientRequests(
        service, patients, state, [this](const JsonValue &patientObject) { return Push(patientObject); });
}

ServiceParts::Served ServiceParts::Serve(std::string_view request, const std::string &peer)
{
    Served served;
    const std::size_t before = log.Size();
    const Response response = service.ServeRequest(request, peer);
    if (response.verdict != RequestVerdict::MalformedMember) {
        std::string scratch;
        served.reply = std::string(ReplyBytes(response, scratch));
    }
    served.lines = log.Since(before);
    return served;
}

ServiceParts::Served ServiceParts::ServeReceipt(std::string_view receipt, const std::string &peer)
{
    Served served;
    const std::size_t before = log.Size();
    try {
        service.ServeReceipt(
            receipt, peer, [&](const Response &, std::string_view replyBytes) { served.reply = replyBytes; });
    } catch (const MessageFormatError &) {
        // A failing request ends the connection; what was delivered before stays delivered.
    }
    served.lines = log.Since(before);
    return served;
}

void ServiceParts::Register(const std::string &ip, std::int32_t port, std::vector<std::int32_t> queues)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    client.queues = std::move(queues);
    registry.Append(std::move(client));
}

std::vector<JsonValue> ServiceParts::Pushed() const
{
    std::lock_guard lock(m_pushMutex);
    return m_pushed;
}

void ServiceParts::SetPushReport(DeliveryReport report)
{
    std::lock_guard lock(m_pushMutex);
    m_pushReport = std::move(report);
}

DeliveryReport ServiceParts::Push(const JsonValue &patientObject)
{
    std::lock_guard lock(m_pushMutex);
    m_pushed.push_back(patientObject);
    return m_pushReport;
}

} // namespace kelvara::sim
