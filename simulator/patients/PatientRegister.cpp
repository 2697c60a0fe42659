#include "PatientRegister.h"

#include "DecimalInteger.h"

#include <stdexcept>

namespace {

// The protocol's rule for reading an integer member: a string or number whose text is a decimal
// 32-bit integer, true as 1 and false as 0; anything else, or a missing member, fails.
std::int32_t readIntegerMember(const JsonValue &object, std::string_view name)
{
    const auto *value = object.find(name);
    if (!value) {
        throw std::runtime_error("Chybí položka \"" + std::string(name) + "\"");
    }
    switch (value->kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
        return decimalTextToInt32(value->text());
    case JsonValue::Kind::True:
        return 1;
    case JsonValue::Kind::False:
        return 0;
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
        break;
    }
    throw std::runtime_error("Položku \"" + std::string(name) + "\" nelze číst jako celé číslo");
}

} // namespace

JsonValue PatientRegister::patientsArray()
{
    return withLock([](TPacientList &patients) { return patients.AsJsonArray(); });
}

std::string PatientRegister::hash()
{
    return withLock([](TPacientList &patients) { return patients.getHash(); });
}

std::optional<JsonValue> PatientRegister::applyUpdate(const JsonValue &patientObject)
{
    const auto id = readIntegerMember(patientObject, "id");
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
