#pragma once

#include "common/JsonValue.h"
#include "patients/PatientRegister.h"
#include "requests/ClientRegistry.h"
#include "requests/DeliveryReport.h"
#include "requests/DeviceState.h"
#include "requests/RequestService.h"
#include "requests/tests/LineLog.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The request handler as the device builds it, from its parts and without a socket: the client
// registry, the device state (normal), the patient register with the patient requests installed,
// a log that records each line, and in place of the notifier a stand-in that records each patient
// update pushed and gives the delivery report that setPushReport() chose. Bytes in, reply bytes
// out; any thread may serve.
class ServiceParts
{
public:
    ServiceParts();

    ServiceParts(const ServiceParts &) = delete;
    ServiceParts &operator=(const ServiceParts &) = delete;

    // What one request or receipt came to: the reply bytes (none when the request failed and its
    // connection would close without one) and the lines logged meanwhile, from other threads too.
    struct Served {
        std::optional<std::string> reply;
        std::vector<std::string> lines;
    };
    // One request from `peer`, as RequestService::serveRequest() takes it.
    Served serve(std::string_view request, const std::string &peer = "127.0.0.1");
    // The first receipt of a connection from `peer`, as RequestService::serveReceipt() takes it; the
    // reply is the one delivered.
    Served serveReceipt(std::string_view receipt, const std::string &peer = "127.0.0.1");

    // An entry made without a request.
    void registerClient(const std::string &ip, std::int32_t port, std::vector<std::int32_t> queues = {});

    // Every patient object pushed so far, in order.
    std::vector<JsonValue> pushed() const;
    // What every later push reports.
    void setPushReport(DeliveryReport report);

    ClientRegistry registry;
    DeviceState state;
    PatientRegister patients;
    LineLog log;
    RequestService service;

private:
    DeliveryReport push(const JsonValue &patientObject);

    mutable std::mutex m_pushMutex;
    std::vector<JsonValue> m_pushed;
    DeliveryReport m_pushReport;
};

} // namespace kelvara::sim
