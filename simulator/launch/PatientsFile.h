#pragma once

#include "patients/Pacient.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// A patient list file that cannot be used; the message names the file, and where and why it fails.
class PatientsFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The patients of the list file `path`: UTF-8 JSON in the device's list form, the form GETPATIENTS
// sends ({"type":"PATIENTLIST","patients":[...]}), each patient with every member it has. Raises
// PatientsFileError when the file cannot be read, is not one JSON object, has another member, or a
// patient fails: a member unknown or of the wrong kind, a state or card that names no value, no
// "id", or the id of an earlier patient (the message names the patient by its place in the list,
// from 1).
std::vector<TPacient> loadPatientsFile(const std::string &path);

// The same for the file's contents; `name` only names the file in errors.
std::vector<TPacient> readPatientsList(std::string_view contents, const std::string &name);

} // namespace kelvara::sim
