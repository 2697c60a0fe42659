/*
 * Checks how patients and texts become the C boundary's arrays and how those arrays are given
 * back. UTF-8 texts turn into the ANSI code page, empty texts become non-null empty strings, the
 * enum fields become ordinals, empty input gives a null array and a zero count, and the count
 * stops at kMaxListEntries. A counter of lists handed out shows that each list is tracked until it
 * is taken back. Taking a list back twice, taking back null, or taking back an address never
 * handed out is refused.
 */
#include "BoundaryLists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using kelvara::Patient;

TEST(BoundaryLists, PatientRecordsInTheAnsiCodePage)
{
    Patient patient;
    patient.id = 2;
    patient.registrace = "14/12/2020_09:42:00";
    patient.odbaveni = "30/12/1899_00:00:00";
    patient.jmeno = "\xC5\xA0\xC3\xA1rka"; // Šárka
    patient.prijmeni = "\xC4\x8C"
                       "ern\xC3\xA1"; // Černá
    patient.zp = "\xE2\x98\x83"; // a snowman, which the code page lacks
    patient.frontaId = 1;
    patient.stav = kelvara::PatientState::spOdbaven;
    patient.karta = kelvara::CardKind::kpPoj;
    Patient second;
    second.id = 3;

    const std::size_t before = kelvara::listsHandedOut();
    std::int32_t count = -1;
    const PPacientArray list = kelvara::handOutPatients({ patient, second }, count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 2);
    const TPacient &record = *(*list)[0];
    EXPECT_EQ(record.id, 2);
    EXPECT_STREQ(record.registrace, "14/12/2020_09:42:00");
    EXPECT_STREQ(record.odbaveni, "30/12/1899_00:00:00");
    EXPECT_STREQ(record.jmeno, "\x8A\xE1rka");
    EXPECT_STREQ(record.prijmeni,
        "\xC8"
        "ern\xE1");
    EXPECT_STREQ(record.zp, "?");
    EXPECT_EQ(record.frontaId, 1);
    // spOdbaven is the fourth state, so its ordinal is 3; kpPoj, the third card kind, gives 2.
    EXPECT_EQ(record.stav, 3);
    EXPECT_EQ(record.karta, 2);
    // Texts the device left empty are empty, never null.
    for (const char *text : { record.titulPred, record.titulZa, record.rc, record.duvod, record.jazyk }) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "");
    }
    EXPECT_EQ((*list)[1]->id, 3);
    // The counter rises by one for the whole list, not once for each record.
    EXPECT_EQ(kelvara::listsHandedOut(), before + 1);

    EXPECT_TRUE(kelvara::takeBackPatients(list));
    EXPECT_EQ(kelvara::listsHandedOut(), before);
    EXPECT_FALSE(kelvara::takeBackPatients(list)) << "given back twice";
}

TEST(BoundaryLists, TextsAndEmptyLists)
{
    std::int32_t count = -1;
    const PStringArray texts = kelvara::handOutTexts({ "ABCDEFGHIJ", "KLMNOPQRST" }, count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ((*texts)[0], "ABCDEFGHIJ");
    EXPECT_STREQ((*texts)[1], "KLMNOPQRST");
    EXPECT_TRUE(kelvara::takeBackTexts(texts));

    count = -1;
    EXPECT_EQ(kelvara::handOutTexts({}, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(kelvara::handOutPatients({}, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(kelvara::takeBackTexts(nullptr));
    EXPECT_FALSE(kelvara::takeBackPatients(nullptr));
}

TEST(BoundaryLists, NoMoreThanTheArrayTypeHolds)
{
    std::int32_t count = -1;
    // One entry past the limit: the count stops at kMaxListEntries, and the last entry kept is a
    // default patient with id -1.
    const PPacientArray list = kelvara::handOutPatients(std::vector<Patient>(kMaxListEntries + 1), count);
    EXPECT_EQ(count, kMaxListEntries);
    EXPECT_EQ((*list)[kMaxListEntries - 1]->id, -1);
    EXPECT_TRUE(kelvara::takeBackPatients(list));
}

TEST(BoundaryLists, ForeignAddressesAreLeftAlone)
{
    PPacient entries[1] = {};
    // An array that the library never handed out is refused rather than freed.
    EXPECT_FALSE(kelvara::takeBackPatients(reinterpret_cast<PPacientArray>(entries)));
}

} // namespace
