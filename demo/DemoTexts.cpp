/*
 * Builds the demo's display lines by converting the library's texts to UTF-8 with
 * libraryTextToUtf8 and numbers with std::to_string, then joining them to fixed prefixes.
 */
#include "DemoTexts.h"

#include "TextCodec.h"

namespace kelvara::demo {

std::string patientLine(const TPacient &aPacient)
{
    return "Jmeno: " + libraryTextToUtf8(aPacient.jmeno) + " " + libraryTextToUtf8(aPacient.prijmeni)
        + " id: " + std::to_string(aPacient.id);
}

std::string stateChangeLine(std::int32_t aState)
{
    return "State change: " + std::to_string(aState);
}

std::string errorLine(const char *AMessage)
{
    return "Error: " + libraryTextToUtf8(AMessage);
}

} // namespace kelvara::demo
