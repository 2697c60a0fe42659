#include "PatientRegister.h"

JsonValue PatientRegister::patientsArray()
{
    return withLock([](TPacientList &patients) { return patients.AsJsonArray(); });
}

std::string PatientRegister::hash()
{
    return withLock([](TPacientList &patients) { return patients.getHash(); });
}

std::optional<JsonValue> PatientRegister::applyUpdate(std::int32_t id, const JsonValue &patientObject)
{
    return withLock([&](TPacientList &patients) -> std::optional<JsonValue> {
        auto *patient = patients.getById(id);
        if (!patient) {
            return std::nullopt;
        }
        const auto updated = patient->Clone();
        updated->LoadFromJSON(patientObject);
        *patient = *updated;
        return patient->SavetoJSON({});
    });
}
