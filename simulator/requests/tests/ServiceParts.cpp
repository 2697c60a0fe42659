/*
 * Builds the device's request service over ServiceParts' own registry, state, patient register and
 * log, and wraps both of its entry points so a test gets the reply bytes and the log lines a call
 * added. Patient-update pushes go to push(), which records each pushed object and returns the
 * report that setPushReport() chose. The pushed objects and the report are guarded by m_pushMutex,
 * so serving threads and the test can use them together.
 */
#include "requests/tests/ServiceParts.h"

#include "protocol/MessageFormatError.h"
#include "protocol/Response.h"
#include "requests/RequestTypes.h"

#include <utility>

namespace kelvara::sim {

ServiceParts::ServiceParts()
    : service(makeRequestService({ .registry = registry,
        .state = state,
        .patients = patients,
        .log = log.sink(),
        .pushPatientUpdate
        = [this](const JsonValue &patientObject, const std::string &) { return push(patientObject); },
        .observer = {} }))
{
    // The state is set to Normal once the service exists, so every test starts from normal.
    state.set(OperatingState::Normal);
}

ServiceParts::Served ServiceParts::serve(std::string_view request, const std::string &peer)
{
    Served served;
    // Lines after this mark are the call's lines, which can include lines that other threads log
    // meanwhile.
    const std::size_t before = log.size();
    const Response response = service.serveRequest(request, peer);
    // A MalformedMember verdict stands for a failed request that is closed without a reply; every
    // other verdict's bytes are kept.
    if (response.verdict != RequestVerdict::MalformedMember) {
        std::string scratch;
        served.reply = std::string(replyBytes(response, scratch));
    }
    served.lines = log.since(before);
    return served;
}

ServiceParts::Served ServiceParts::serveReceipt(std::string_view receipt, const std::string &peer)
{
    Served served;
    const std::size_t before = log.size();
    try {
        service.serveReceipt(
            receipt, peer, [&](const Response &, std::string_view replyBytes) { served.reply = replyBytes; });
    } catch (const MessageFormatError &) {
        // A failing request ends the connection; what was delivered before stays delivered.
    }
    served.lines = log.since(before);
    return served;
}

// Appended directly, so no register line is logged.
void ServiceParts::registerClient(const std::string &ip, std::int32_t port, std::vector<std::int32_t> queues)
{
    TRegisteredClient client;
    client.ip = ip;
    client.port = port;
    client.queues = std::move(queues);
    registry.append(std::move(client));
}

std::vector<JsonValue> ServiceParts::pushed() const
{
    std::lock_guard lock(m_pushMutex);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // pushing.
    return m_pushed;
}

void ServiceParts::setPushReport(DeliveryReport report)
{
    std::lock_guard lock(m_pushMutex);
    m_pushReport = std::move(report);
}

DeliveryReport ServiceParts::push(const JsonValue &patientObject)
{
    std::lock_guard lock(m_pushMutex);
    m_pushed.push_back(patientObject);
    return m_pushReport;
}

} // namespace kelvara::sim
