#pragma once

#include "control/ControlRoute.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's patients: the list, new patients, changes and removals as the operator's, and
// the list as the launch loaded it. Every change goes through the device's operator operations, so
// it makes the same notifications and log lines as the operator's action.
//
// Thread contract: any thread, several at once (the device serializes itself).
class PatientsApi
{
public:
    explicit PatientsApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /patients: the device's list form, {"type":"PATIENTLIST","patients":[...]}.
    ApiReply patients() const;
    // POST /patients with a patient's members but "id" and "arrival", which the device gives: 201
    // with {"patient":{...},"failed":[...]}.
    ApiReply addPatient(std::string_view body);
    // POST /patients/reset: the patients loaded at launch, and the counter as then; the list.
    ApiReply resetPatients();
    // PATCH /patients/{id} with the members to change (not "id"), as the operator's change: 200
    // with {"patient":{...},"failed":[...]}; 404 for an id that no patient has.
    ApiReply changePatient(const std::string &id, std::string_view body);
    // DELETE /patients/{id}: the patient goes, every registered client is told of it in state
    // "Deleted"; 200 with {"patient":{...},"failed":[...]}; 404 for an id that no patient has.
    ApiReply removePatient(const std::string &id);

private:
    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
