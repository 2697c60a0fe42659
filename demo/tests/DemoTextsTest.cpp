#include "DemoTexts.h"

#include "PatientRecord.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoTexts, PatientLine)
{
    EXPECT_EQ(patientLine(patientRecord(7, "Jan", "Nov\xE1k")), "Jmeno: Jan Novák id: 7");
    EXPECT_EQ(patientLine(patientRecord(-3, nullptr, nullptr)), "Jmeno:   id: -3");
    EXPECT_EQ(patientLine(patientRecord(2147483647, "\x8Atefan", nullptr)), "Jmeno: Štefan  id: 2147483647");
}

TEST(DemoTexts, StateAndErrorLines)
{
    EXPECT_EQ(stateChangeLine(0), "State change: 0");
    EXPECT_EQ(stateChangeLine(-2), "State change: -2");
    EXPECT_EQ(errorLine("Chyba spojen\xED"), "Error: Chyba spojení");
    EXPECT_EQ(errorLine(nullptr), "Error: ");
}

TEST(DemoTexts, ErrorBoxAppendsFullStopAfterCharactersAboveIt)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "KelvaraLib.dll", "KelvaraLib.dll." },
        { "ends in a stop.", "ends in a stop." },
        { "comma,", "comma," },
        { "dash-", "dash-" },
        { "slash/", "slash/." },
        { "digit 0", "digit 0." },
        { "ends in žluť", "ends in žluť." },
        { "line\r\n", "line\r\n" },
    };
    for (const auto &[message, shown] : cases) {
        EXPECT_EQ(errorBoxText(message), shown) << message;
    }
}

} // namespace
