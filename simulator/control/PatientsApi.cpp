/*
 * Maps the patient routes onto the device's operator operations and shapes their answers as JSON.
 * Path ids are checked twice: the route table passes only digit strings, then patientId() also
 * bounds them to 32 bits, so an overlong id answers 404. Faults in a body are thrown as BadRequest
 * inside guarded(). The change and removal answers share patientAnswer(), which pairs the patient
 * with the failed deliveries.
 */
#include "control/PatientsApi.h"

#include "device/SimulatedDevice.h"
#include "patients/PatientRegister.h"

#include <algorithm>
#include <limits>

namespace kelvara::sim {

using namespace api;

namespace {

bool isPatientId(std::string_view id)
{
    // Given to the {id} routes with the path segment. It accepts digits of any length and leaves
    // the range to patientId().
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A patient's id in a path: digits within 32 bits.
std::optional<std::int32_t> patientId(const std::string &text)
{
    // At most 10 digits keeps stoll well inside long long, and the 32-bit maximum itself has 10
    // digits: "2147483648" passes here but fails the range check below.
    if (text.empty() || text.size() > 10
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The text is only digits by now, so stoll has nothing to reject.
    const long long value = std::stoll(text);
    return value <= std::numeric_limits<std::int32_t>::max() ? std::optional(static_cast<std::int32_t>(value))
                                                             : std::nullopt;
}

ApiReply noPatient(const std::string &id)
{
    return error(404, "no patient has the id " + id);
}

ApiReply patientAnswer(const ChangedPatient &changed)
{
    JsonValue answer = JsonValue::object();
    answer.add("patient", changed.patient.SavetoJSON({})).add("failed", failedArray(changed.delivery));
    return json(200, answer);
}

// The operator's values must be the protocol's: only a client's UPDATEPATIENT takes another one as
// the default.
void checkKnownValues(const JsonValue &changes)
{
    // A name counts as known only when converting it to the enum and back gives the same text; any
    // other name comes back as different text. Values that are not strings are left to the
    // device's own change handling.
    if (const JsonValue *state = changes.find("state"); state != nullptr && state->isString()
        && TStavPacientToString(StringToTStavPacient(state->text())) != state->text()) {
        throw BadRequest(
            "unknown patient state \"" + state->text() + "\" (InQueue, Deleted, Added, Cleared, Returned)");
    }
    if (const JsonValue *card = changes.find("cardInfo"); card != nullptr && card->isString()
        && TKartaPacientToString(StringToTKartaPacient(card->text())) != card->text()) {
        throw BadRequest("unknown cardInfo \"" + card->text() + "\" (None, Different, Insurance)");
    }
}

} // namespace

PatientsApi::PatientsApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> PatientsApi::routes()
{
    return {
        { "GET", "/patients", [this](const RouteCall &) { return patients(); } },
        { "POST", "/patients", [this](const RouteCall &call) { return addPatient(call.request.body); } },
        { "POST", "/patients/reset", [this](const RouteCall &) { return resetPatients(); } },
        { "PATCH", "/patients/{id}",
            [this](const RouteCall &call) { return changePatient(call.name, call.request.body); }, isPatientId },
        { "DELETE", "/patients/{id}", [this](const RouteCall &call) { return removePatient(call.name); }, isPatientId },
    };
}

ApiReply PatientsApi::patients() const
{
    return { 200, *m_device.patientList().listText() };
}

ApiReply PatientsApi::addPatient(std::string_view body)
{
    return guarded([&] {
        const JsonValue request = requestObject(body);
        // Both are refused, not ignored, since the device assigns them.
        for (const char *given : { "id", "arrival" }) {
            if (request.find(given) != nullptr) {
                throw BadRequest(std::string("\"") + given + "\" is given by the device");
            }
        }
        TPacient patient;
        try {
            patient.LoadFromJSON(request, UnknownValues::Refuse);
        } catch (const std::exception &error) {
            // Any exception from loading the patient becomes a 400 with its message.
            throw BadRequest(error.what());
        }
        const AddedPatient added = m_device.addPatient(std::move(patient));
        JsonValue answer = JsonValue::object();
        answer.add("patient", added.patient.SavetoJSON({})).add("failed", failedArray(added.delivery));
        // 201 because a patient was created; the delivery outcome becomes the "failed" array.
        return json(201, answer);
    });
}

ApiReply PatientsApi::resetPatients()
{
    m_device.resetPatients();
    // The list is read after the reset, so the answer shows the launch list.
    return patients();
}

ApiReply PatientsApi::changePatient(const std::string &id, std::string_view body)
{
    return guarded([&] {
        const std::optional<std::int32_t> which = patientId(id);
        if (!which) {
            // Digits beyond 32 bits cannot name any patient, so this is a 404, not a 400.
            return noPatient(id);
        }
        const JsonValue changes = requestObject(body);
        if (changes.find("id") != nullptr) {
            // Checked before the values, so a body with "id" and an unknown state names "id".
            throw BadRequest("\"id\" is the patient's number: it cannot be changed");
        }
        checkKnownValues(changes);
        std::optional<ChangedPatient> changed;
        try {
            // The device answers an unknown id with an empty result (404 below) and a change it
            // cannot apply with an exception, which becomes a 400.
            changed = m_device.changePatient(*which, changes);
        } catch (const std::exception &fault) {
            throw BadRequest(fault.what());
        }
        return changed ? patientAnswer(*changed) : noPatient(id);
    });
}

ApiReply PatientsApi::removePatient(const std::string &id)
{
    const std::optional<std::int32_t> which = patientId(id);
    // An out-of-range id skips the device and answers 404 like an unknown one.
    const std::optional<ChangedPatient> removed = which ? m_device.removePatient(*which) : std::nullopt;
    return removed ? patientAnswer(*removed) : noPatient(id);
}

} // namespace kelvara::sim
