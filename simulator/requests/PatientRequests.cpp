#include "requests/PatientRequests.h"

#include "patients/PatientRegister.h"
#include "protocol/MemberReader.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"
#include "requests/DeviceState.h"
#include "requests/RequestService.h"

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

} // namespace

void installPatientRequests(RequestService &requests, PatientRegister &patients, DeviceState &state,
    std::function<DeliveryReport(const JsonValue &patientObject, const std::string &peerAddress)> notifyPatientUpdate)
{
    requests.setRegisteredHandler(
        TMessageType::mtGetPatients, [&patients](const ClientRegistry::Entry &, const JsonValue &, Response &response) {
            response.prepared = patients.listReply();
        });

    requests.setRegisteredHandler(TMessageType::mtPing,
        [&patients, &state, replies = std::make_shared<PingReplies>()](const ClientRegistry::Entry &, const JsonValue &,
            Response &response) { response.prepared = replies->bytesFor(patients.hash(), state.get()); });

    requests.setOpenHandler(TMessageType::mtUpdatePatient,
        [&patients, notify = std::move(notifyPatientUpdate)](
            const JsonValue &request, const std::string &peerAddress, Response &response) {
            const JsonValue &patient = requireMember(request, "patient");
            JsonValue before;
            const auto updated = patients.applyUpdate(readIntegerMember(patient, "id"), patient, &before);
            if (!updated) {
                response.object = refusal(kPatientDoesNotExist);
                return;
            }
            response.object = okReply();
            response.patientChange = PatientChange{ patient, std::move(before), *updated };
            // The update is stored and every client has been tried: the requester is told that its
            // update succeeded, whatever the deliveries to other clients did.
            notify(*updated, peerAddress);
        });
}

} // namespace kelvara::sim
