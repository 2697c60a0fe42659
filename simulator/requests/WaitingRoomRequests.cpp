#include "requests/WaitingRoomRequests.h"

#include "patients/PatientRegister.h"
#include "protocol/MemberReader.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"
#include "requests/RequestContext.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelvara::sim {

namespace {

// The bytes of the PING reply for the list hash and the state last asked for. They change only with
// the list or the state, so the PINGs in between send the bytes made once instead of building and
// encoding the same reply each time.
class PingReplies
{
public:
    std::shared_ptr<const std::string> bytesFor(const std::string &hash, std::optional<OperatingState> state)
    {
        std::lock_guard lock(m_mutex);
        if (!m_bytes || hash != m_hash || state != m_state) {
            m_bytes = std::make_shared<const std::string>(encodeReply(patientHashReply(hash, state)));
            m_hash = hash;
            m_state = state;
        }
        return m_bytes;
    }

private:
    std::mutex m_mutex;
    std::string m_hash;
    std::optional<OperatingState> m_state;
    std::shared_ptr<const std::string> m_bytes;
};

void getState(const RequestContext &device, const RequestCall &, Response &response)
{
    response.object = stateMessage(device.state.get());
}

void ping(const RequestContext &device, const RequestCall &, Response &response)
{
    // The bytes follow from the hash and the state alone, so one cache serves every device of the
    // process (there are several only in tests).
    static PingReplies replies;
    response.prepared = replies.bytesFor(device.patients.hash(), device.state.get());
}

void getPatients(const RequestContext &device, const RequestCall &, Response &response)
{
    response.prepared = device.patients.listReply();
}

void updatePatient(const RequestContext &device, const RequestCall &call, Response &response)
{
    const JsonValue &patient = requireMember(call.request, "patient");
    JsonValue before;
    const auto updated = device.patients.applyUpdate(readIntegerMember(patient, "id"), patient, &before);
    if (!updated) {
        response.object = refusal(kPatientDoesNotExist);
        return;
    }
    response.object = okReply();
    response.patientChange = PatientChange{ patient, std::move(before), *updated };
    // The update is stored and every client has been tried: the requester is told that its update
    // succeeded, whatever the deliveries to other clients did.
    if (device.pushPatientUpdate) {
        device.pushPatientUpdate(*updated, call.peerAddress);
    }
}

constexpr RequestRoute kWaitingRoomRoutes[] = {
    { mtGetState, RequestAccess::Registered, "Get state request received", getState },
    { mtPing, RequestAccess::Registered, "Ping request received", ping },
    { mtGetPatients, RequestAccess::Registered, "Get patients request received", getPatients },
    { mtUpdatePatient, RequestAccess::Open, "Update patient request received", updatePatient },
};

} // namespace

std::span<const RequestRoute> waitingRoomRequests()
{
    return kWaitingRoomRoutes;
}

} // namespace kelvara::sim
