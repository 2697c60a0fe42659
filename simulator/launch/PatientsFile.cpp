#include "launch/PatientsFile.h"

#include "common/JsonParser.h"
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
    for (std::size_t member = 0; member < list->size(); ++member) {
        const JsonValue &array = list->at(member);
        if (list->nameAt(member) != "patients" || !array.isArray()) {
            continue;
        }
        for (std::size_t index = 0; index < array.size(); ++index) {
            const std::string place = name + ": patient " + std::to_string(patients.size() + 1) + ": ";
            TPacient patient;
            try {
                // The device gives every patient it keeps an id; the list's patients bring theirs.
                if (!patient.LoadFromJSON(array.at(index)).contains(TPacientItem::piId)) {
                    throw std::runtime_error("no \"id\": every patient of the list needs one");
                }
            } catch (const std::exception &fault) {
                throw PatientsFileError(oneLine(place + fault.what()));
            }
            patients.push_back(std::move(patient));
        }
    }
    return patients;
}

} // namespace kelvara::sim
