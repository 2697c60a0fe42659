// The contents of a --patients file. A file that cannot be used raises PatientsFileError, whose
// message must name the file and be one line, as the program prints it; every other exception is a
// finding. The patients of a file that was read must load into a device's list and give its list
// text back as a file that reads as the same patients.

#include "FuzzCheck.h"

#include "launch/PatientsFile.h"
#include "patients/PatientRegister.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvara;
using namespace kelvara::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view contents(reinterpret_cast<const char *>(data), size);
    std::vector<TPacient> patients;
    try {
        patients = readPatientsList(contents, "list.json");
    } catch (const PatientsFileError &error) {
        const std::string message = error.what();
        fuzzCheck(message.rfind("list.json: ", 0) == 0 && message.find('\n') == std::string::npos,
            "a fault names the file on one line", contents);
        return 0;
    }
    PatientRegister list;
    for (const TPacient &patient : patients) {
        list.add(patient);
    }
    const auto again = readPatientsList(*list.listText(), "again.json");
    fuzzCheck(again.size() == patients.size(), "the list text reads back with every patient", contents);
    for (std::size_t i = 0; i < again.size(); ++i) {
        fuzzCheck(again[i].toHashText() == patients[i].toHashText(), "each patient reads back the same", contents);
    }
    return 0;
}
