/*
 * Converts patients between the Patient struct and the JSON objects that the device uses.
 * patientFromJson walks an object's members in order: it reads id and queueID as 32-bit integers,
 * state and cardInfo by name, and the ten text members through kTextMembers. A member of the wrong
 * JSON type throws ClientError of kind BadReply. patientToJson writes all fourteen members back,
 * with the two enums written by name.
 */
#include "PatientJson.h"

#include "common/DecimalInteger.h"
#include "kelvara/ClientError.h"

#include <array>
#include <string>
#include <string_view>

namespace kelvara {

namespace {

// Each name sits at the index of its enum value; both reading and writing rely on this order.
constexpr std::array<const char *, 5> kStateNames = { "InQueue", "Deleted", "Added", "Cleared", "Returned" };
constexpr std::array<const char *, 3> kCardNames = { "None", "Different", "Insurance" };

// Every text member with the field it fills.
struct TextMember {
    const char *key;
    std::string Patient::*field;
};
// Maps each JSON key to its Patient field for reading; patientToJson spells out the same keys
// itself.
constexpr std::array<TextMember, 10> kTextMembers = { {
    { "arrival", &Patient::registrace },
    { "departure", &Patient::odbaveni },
    { "title", &Patient::titulPred },
    { "firstName", &Patient::jmeno },
    { "lastName", &Patient::prijmeni },
    { "titleSuf", &Patient::titulZa },
    { "rc", &Patient::rc },
    { "kzp", &Patient::zp },
    { "visitReason", &Patient::duvod },
    { "lang", &Patient::jazyk },
} };

[[noreturn]] void fail(std::string_view key, std::string_view want)
{
    throw ClientError(
        ErrorKind::BadReply, "The patient member \"" + std::string(key) + "\" is no " + std::string(want) + ".");
}

std::int32_t readInteger(std::string_view key, const JsonValue &value)
{
    // The text of a JSON number is parsed again, so a number that parseDecimalInt32 cannot read as
    // a 32-bit integer fails like a non-number.
    const auto number = value.isNumber() ? parseDecimalInt32(value.text()) : std::nullopt;
    if (!number) {
        fail(key, "32-bit integer");
    }
    return *number;
}

const std::string &readText(std::string_view key, const JsonValue &value)
{
    if (!value.isString()) {
        fail(key, "string");
    }
    return value.text();
}

// An unknown name yields the value 0, which kStateNames names InQueue and kCardNames names None,
// rather than failing.
template <typename Enum, std::size_t N> Enum fromName(const std::array<const char *, N> &names, std::string_view text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return static_cast<Enum>(i);
        }
    }
    return static_cast<Enum>(0);
}

} // namespace

const char *patientStateName(PatientState state)
{
    // at() throws std::out_of_range for a value past the table instead of reading beyond it.
    return kStateNames.at(static_cast<std::size_t>(state));
}

const char *cardKindName(CardKind card)
{
    return kCardNames.at(static_cast<std::size_t>(card));
}

Patient patientFromJson(const JsonValue &object)
{
    if (!object.isObject()) {
        throw ClientError(ErrorKind::BadReply, "A patient in the device's message is no JSON object.");
    }
    Patient patient;
    // Members are taken in order, so a repeated one ends with its last value, as on the device.
    for (std::size_t i = 0; i < object.size(); ++i) {
        const std::string &key = object.nameAt(i);
        const JsonValue &value = object.at(i);
        if (key == "id") {
            patient.id = readInteger(key, value);
        } else if (key == "queueID") {
            patient.frontaId = readInteger(key, value);
        } else if (key == "state") {
            patient.stav = fromName<PatientState>(kStateNames, readText(key, value));
        } else if (key == "cardInfo") {
            patient.karta = fromName<CardKind>(kCardNames, readText(key, value));
        } else {
            // A key that matches no entry is skipped, so extra members from the device are
            // ignored.
            for (const auto &member : kTextMembers) {
                if (key == member.key) {
                    patient.*member.field = readText(key, value);
                }
            }
        }
    }
    return patient;
}

JsonValue patientToJson(const Patient &patient)
{
    JsonValue object = JsonValue::object();
    // Every member is always written: id and queueID as numbers, each text as a string even when
    // it is empty.
    object.add("id", JsonValue::number(patient.id));
    object.add("arrival", JsonValue::string(patient.registrace));
    object.add("departure", JsonValue::string(patient.odbaveni));
    object.add("title", JsonValue::string(patient.titulPred));
    object.add("firstName", JsonValue::string(patient.jmeno));
    object.add("lastName", JsonValue::string(patient.prijmeni));
    object.add("titleSuf", JsonValue::string(patient.titulZa));
    object.add("rc", JsonValue::string(patient.rc));
    object.add("kzp", JsonValue::string(patient.zp));
    object.add("visitReason", JsonValue::string(patient.duvod));
    object.add("queueID", JsonValue::number(patient.frontaId));
    object.add("lang", JsonValue::string(patient.jazyk));
    object.add("state", JsonValue::string(patientStateName(patient.stav)));
    object.add("cardInfo", JsonValue::string(cardKindName(patient.karta)));
    return object;
}

} // namespace kelvara
