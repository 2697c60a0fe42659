// Patient objects and patient lists read from JSON text. Bad input raises a std::exception, which
// is the readers' contract and not a finding. A patient that was read whole must write an object
// that reads back into a record with the same hash text; a list that was read must write JSON.

#include "FuzzCheck.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "patients/Pacient.h"
#include "patients/PatientList.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

void readPatient(const JsonValue &object, std::string_view input)
{
    TPacient patient;
    try {
        patient.LoadFromJSON(object);
    } catch (const std::exception &) {
        return;
    }
    // Read from text, the times carry no fractions of a second, so nothing is lost on the way back.
    TPacient again;
    try {
        again.LoadFromJSON(patient.SavetoJSON({}));
    } catch (const std::exception &) {
        fuzzCheck(false, "a patient's own JSON object reads back", input);
    }
    fuzzCheck(again.toHashText() == patient.toHashText(), "a patient written and read again is the same", input);
}

void readList(const JsonValue &object, std::string_view input)
{
    std::optional<TPacientList> list;
    try {
        list = TPacientList::LoadFromJSON(object);
    } catch (const std::exception &) {
        return;
    }
    const auto written = parseJson(list->SavetoJSON());
    fuzzCheck(written && written->isArray() && written->size() == list->count(),
        "a list is written as an array of its patients", input);
    fuzzCheck(list->getHash().size() == 32, "the list hash has 32 digits", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto value = parseJson(input);
    if (!value || !value->isObject()) {
        return 0;
    }
    readPatient(*value, input);
    readList(*value, input);
    return 0;
}
