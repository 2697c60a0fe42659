#include "launch/PatientsFile.h"

#include "common/JsonParser.h"
#include "common/JsonReader.h"
#include "common/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelvara::sim {

namespace {

// A fault's message on one line: a patient's text (a date that is no date, say) may hold line
// breaks, and the program prints the message as one line.
std::string oneLine(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    return text;
}

} // namespace

std::vector<TPacient> loadPatientsFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw PatientsFileError(path + ": cannot be read: " + std::strerror(errno));
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    if (file.bad()) {
        throw PatientsFileError(path + ": cannot be read");
    }
    return readPatientsList(contents.str(), path);
}

std::vector<TPacient> readPatientsList(std::string_view contents, const std::string &name)
{
    if (!isValidUtf8(contents)) {
        throw PatientsFileError(name + ": not UTF-8 text");
    }
    JsonParseError error;
    const auto list = parseJson(contents, error);
    if (!list) {
        throw PatientsFileError(oneLine(name + ": " + error.reason));
    }
    if (!list->isObject()) {
        throw PatientsFileError(name + R"(: not a patient list: expected an object such as {"patients":[...]})");
    }
    std::vector<TPacient> patients;
    try {
        const JsonObjectReader reader(*list, "a patient list");
        reader.allowOnly({ "type", "patients" });
        if (const auto type = reader.text("type"); type && *type != "PATIENTLIST") {
            throw JsonReadError("\"type\" must be \"PATIENTLIST\"");
        }
        const JsonValue *array = reader.find("patients");
        if (array != nullptr && !array->isArray()) {
            throw JsonReadError("\"patients\" must be an array");
        }
        for (std::size_t index = 0; array != nullptr && index < array->size(); ++index) {
            const std::string place = "patient " + std::to_string(index + 1) + ": ";
            TPacient patient;
            try {
                // The device gives every patient it keeps an id; the list's patients bring theirs.
                if (!patient.LoadFromJSON(array->at(index), UnknownValues::Refuse).contains(TPacientItem::piId)) {
                    throw JsonReadError("missing member \"id\": every patient of the list needs one");
                }
            } catch (const std::exception &fault) {
                throw JsonReadError(place + fault.what());
            }
            // The device finds a patient by its id: a second one of an id could never be reached.
            const auto same = std::find_if(patients.begin(), patients.end(),
                [&patient](const TPacient &earlier) { return earlier.id == patient.id; });
            if (same != patients.end()) {
                throw JsonReadError(place + "the id " + std::to_string(patient.id) + " is the id of patient "
                    + std::to_string(same - patients.begin() + 1) + " too");
            }
            patients.push_back(std::move(patient));
        }
    } catch (const JsonReadError &fault) {
        throw PatientsFileError(oneLine(name + ": " + fault.what()));
    }
    return patients;
}

} // namespace kelvara::sim
