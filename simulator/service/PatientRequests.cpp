/*
 * Installs the patient-list handlers on the request service: GETPATIENTS and PING for registered
 * callers, and UPDATEPATIENT for any caller. The lambdas capture the register and the device state
 * by reference, so both must outlive the service. The notify callback is moved into the update
 * handler.
 */
#include "PatientRequests.h"

#include "DeviceState.h"
#include "MemberReader.h"
#include "PatientRegister.h"
#include "RequestService.h"
#include "WireMessages.h"

#include <utility>

void InstallPatientRequests(RequestService &requests, PatientRegister &patients, DeviceState &state,
    std::function<DeliveryReport(const JsonValue &patientObject)> notifyPatientUpdate)
{
    requests.SetRegisteredHandler(
        TMessageType::mtGetPatients, [&patients](const ClientRegistry::Entry &, const JsonValue &, Response &response) {
            // Sets prepared reply bytes, so ReplyBytes sends them as they are instead of encoding
            // an object.
            response.prepared = patients.listReply();
        });

    requests.SetRegisteredHandler(TMessageType::mtPing,
        [&patients, &state](const ClientRegistry::Entry &, const JsonValue &, Response &response) {
            response.object = PatientHashReply(patients.hash(), state.Get());
        });

    requests.SetOpenHandler(TMessageType::mtUpdatePatient,
        [&patients, notify = std::move(notifyPatientUpdate)](
            const JsonValue &request, const std::string &, Response &response) {
            const JsonValue &patient = RequireMember(request, "patient");
            // A missing patient or id, or an id that is not an integer, throws MessageFormatError
            // before anything is stored.
            const auto updated = patients.applyUpdate(ReadIntegerMember(patient, "id"), patient);
            // An unknown id yields nothing: the refusal is sent and no client is notified.
            if (!updated) {
                response.object = Refusal(kPatientDoesNotExist);
                return;
            }
            response.object = OkReply();
            // The update is stored and every client has been tried: the requester is told that its
            // update succeeded, whatever the deliveries to other clients did.
            notify(*updated);
        });
}
