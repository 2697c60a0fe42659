/*
 * Checks the demo's display lines for patients, state changes and errors: 8-bit library texts must
 * appear in UTF-8, and null texts must appear as empty.
 */
#include "DemoTexts.h"

#include "PatientRecord.h"

#include <gtest/gtest.h>

namespace kelvara::demo {

namespace {

TEST(DemoTexts, PatientLine)
{
    EXPECT_EQ(patientLine(patientRecord(7, "Jan", "Nov\xE1k")), "Jmeno: Jan Novák id: 7");
    // With both names null, the empty name slots leave three spaces between "Jmeno:" and "id:".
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

} // namespace

} // namespace kelvara::demo
