#pragma once

#include "common/JsonValue.h"
#include "kelvara/Patient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara {

// The messages that the client exchanges with a device: the requests it sends and what it reads
// from the device's replies and notifications. Readers raise ClientError: DeviceRefused for a NOK
// reply (with the device's message), BadReply for anything else that is not the answer expected.

JsonValue discoverRequest();
JsonValue registerRequest(std::uint16_t port, const std::vector<std::int32_t> &queues);
JsonValue unregisterRequest();
JsonValue pingRequest();
JsonValue getPatientsRequest();
JsonValue updatePatientRequest(const Patient &patient);

// The identifier of a discovery answer, or none when the datagram is no discovery answer.
std::optional<std::string> discoveredDeviceId(std::string_view datagram);

// Checks a reply that should be {"type":"OK"}; `request` names the request in messages.
void requireOk(const JsonValue &reply, std::string_view request);

struct DeviceStatus {
    DeviceState state = DeviceState::Normal;
    // OLE Automation date; 0 when the device names none.
    double until = 0;

    bool operator==(const DeviceStatus &) const = default;
};

struct PatientHash {
    std::string hash;
    DeviceStatus status;
};

// The PATIENTHASH reply to PING.
PatientHash readPatientHash(const JsonValue &reply);

// The PATIENTLIST reply to GETPATIENTS.
std::vector<Patient> readPatientList(const JsonValue &reply);

// A notification: a new state or a patient that was added or updated.
struct Notification {
    enum class Kind { State, Patient, Other };
    Kind kind = Kind::Other;
    DeviceStatus status; // State
    Patient patient; // Patient
    std::string type; // Other: the message's type
};

Notification readNotification(const JsonValue &message);

} // namespace kelvara
