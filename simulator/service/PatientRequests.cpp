#include "PatientRequests.h"

#include "DeviceState.h"
#include "MemberReader.h"
#include "PatientRegister.h"
#include "Replies.h"
#include "RequestService.h"

#include <exception>
#include <utility>

void InstallPatientRequests(RequestService &requests, PatientRegister &patients, DeviceState &state,
    std::function<void(const JsonValue &patientObject)> notifyPatientUpdate)
{
    requests.SetRegisteredHandler(TMessageType::mtGetPatients,
        [&patients](const ClientRegistry::Entry &, const JsonValue &, JsonValue &response) {
            response.add("type", JsonValue::string("PATIENTLIST"));
            response.add("patients", patients.patientsArray());
        });

    requests.SetRegisteredHandler(TMessageType::mtPing,
        [&patients, &state](const ClientRegistry::Entry &, const JsonValue &, JsonValue &response) {
            response.add("type", JsonValue::string("PATIENTHASH"));
            response.add("hash", JsonValue::string(patients.hash()));
            PutDeviceState(response, state.Get());
        });

    requests.SetOpenHandler(TMessageType::mtUpdatePatient,
        [&patients, notify = std::move(notifyPatientUpdate)](
            const JsonValue &request, const std::string &, JsonValue &response) {
            const JsonValue &patient = RequireMember(request, "patient");
            const auto updated = patients.applyUpdate(ReadIntegerMember(patient, "id"), patient);
            if (!updated) {
                PutRefusal(response, kPatientDoesNotExist);
                return;
            }
            PutOk(response);
            try {
                notify(*updated);
            } catch (const std::exception &) {
                // The update is stored and every client has been tried: the requester is told that
                // its update succeeded, whatever the deliveries to other clients did.
            }
        });
}
