/*
 * Tests the shipped Czech name lists and the patient generator built on them. The lists must have
 * enough entries, male and female surname pairs, the expected titles, and characters that survive
 * a round trip through Windows-1250. Then 20000 patients from a fixed seed must have surnames in
 * the form that fits the first name, title rates near the shipped ones, and birth numbers of the
 * right shape and check sum. Every patient must also land in one of the queues passed in.
 */
#include "scenario/PatientGenerator.h"
#include "common/Utf8.h"
#include "common/Windows1250.h"
#include "scenario/CzechNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace kelvara::sim {

namespace {

bool hasDiacritics(const std::string &text)
{
    // Any byte at or above 0x80 belongs to a multi-byte UTF-8 character, so a plain-ASCII name
    // counts as having none.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

TEST(CzechNames, TheShippedListHasBothFormsWithTheirProperLetters)
{
    const CzechNames &names = CzechNames::shipped();
    EXPECT_GE(names.male.size(), 30u);
    EXPECT_GE(names.female.size(), 30u);
    EXPECT_GE(names.surnames.size(), 50u);
    // This surname pair must be present with exactly these UTF-8 bytes in both forms.
    const auto novak = std::find_if(names.surnames.begin(), names.surnames.end(),
        [](const CzechNames::Surname &surname) { return surname.male == "Nov\xC3\xA1k"; });
    ASSERT_NE(novak, names.surnames.end());
    EXPECT_EQ(novak->female, "Nov\xC3\xA1kov\xC3\xA1");
    std::size_t withDiacritics = 0;
    for (const CzechNames::Surname &surname : names.surnames) {
        // The two forms differ, so no surname serves both.
        EXPECT_NE(surname.male, surname.female);
        // Female forms end in "-ová" or, for adjectives, "-á".
        EXPECT_TRUE(surname.female.ends_with("\xC3\xA1")) << surname.female;
        withDiacritics += hasDiacritics(surname.male) ? 1 : 0;
    }
    EXPECT_GE(withDiacritics, 20u);
    std::set<std::string> titles;
    for (const auto &title : names.titlesBefore) {
        titles.insert(title.title);
    }
    for (const char *title : { "MUDr.", "Ing.", "Mgr.", "Bc." }) {
        EXPECT_TRUE(titles.contains(title)) << title;
    }
}

// A client may send a name back in the device's code page or as \u escapes (docs/protocol.md); every
// character of the list must be one that the code page holds, or a name sent back raw would change.
TEST(CzechNames, EveryNameSurvivesTheDevicesCodePage)
{
    const CzechNames &names = CzechNames::shipped();
    std::vector<std::string> texts = names.male;
    texts.insert(texts.end(), names.female.begin(), names.female.end());
    texts.insert(texts.end(), names.visitReasons.begin(), names.visitReasons.end());
    for (const CzechNames::Surname &surname : names.surnames) {
        texts.push_back(surname.male);
        texts.push_back(surname.female);
    }
    for (const std::string &text : texts) {
        EXPECT_TRUE(isValidUtf8(text)) << text;
        // Converting to the code page and back must give the same bytes; a character the code page
        // lacks would not come back.
        EXPECT_EQ(windows1250ToUtf8(utf8ToWindows1250(text)), text);
    }
}

TEST(PatientGenerator, PatientsHaveMatchingFormsRealTitlesValidBirthNumbersAndTheClientsQueues)
{
    // A fixed seed makes the counts below the same on every run.
    PatientGenerator generator(12345);
    const CzechNames &names = CzechNames::shipped();
    const std::set<std::string> female(names.female.begin(), names.female.end());
    std::map<std::string, int> titlesBefore;
    int titlesAfter = 0;
    int withDiacritics = 0;
    std::set<std::int32_t> queues;
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i) {
        const TPacient patient = generator.next({ 3, 7 });
        // The sex is read from the first name: a name in the female list means a woman, and her
        // surname must be the female form.
        const bool isFemale = female.contains(patient.jmeno);
        const auto surname = std::find_if(names.surnames.begin(), names.surnames.end(),
            [&](const CzechNames::Surname &s) { return s.male == patient.prijmeni || s.female == patient.prijmeni; });
        ASSERT_NE(surname, names.surnames.end()) << patient.prijmeni;
        EXPECT_EQ(patient.prijmeni, isFemale ? surname->female : surname->male) << patient.jmeno;
        ++titlesBefore[patient.titulPred];
        titlesAfter += patient.titulZa.empty() ? 0 : 1;
        if (patient.titulZa == "Ph.D." || patient.titulZa == "CSc.") {
            EXPECT_FALSE(patient.titulPred.empty()) << "a doctorate follows a degree";
        }
        withDiacritics += hasDiacritics(patient.jmeno + patient.prijmeni) ? 1 : 0;
        // A birth number: yymmdd/xxxx, women's months raised by 50, the ten digits divisible by 11.
        ASSERT_EQ(patient.rc.size(), 11u) << patient.rc;
        // Example: "855120/1230" gives the ten digits 8551201230, which is 11 × 777381930. Its
        // month, 51, is January raised by 50, so it belongs to a woman.
        const std::string digits = patient.rc.substr(0, 6) + patient.rc.substr(7);
        EXPECT_EQ(std::stoull(digits) % 11, 0u) << patient.rc;
        const int month = std::stoi(patient.rc.substr(2, 2));
        EXPECT_EQ(month > 50, isFemale) << patient.rc;
        queues.insert(patient.frontaId);
        EXPECT_EQ(patient.id, -1) << "the device gives the id";
        EXPECT_FALSE(patient.zp.empty());
        EXPECT_FALSE(patient.duvod.empty());
    }
    // Both queues passed to next() occur, and no other.
    EXPECT_EQ(queues, (std::set<std::int32_t>{ 3, 7 }));
    // About 19 % of the patients carry a title before the name at the shipped rates, Ing. the most.
    const int titled = kCount - titlesBefore[""];
    // Bounds of 16 % and 22 % around the rate leave room for chance.
    EXPECT_GT(titled, kCount * 16 / 100);
    EXPECT_LT(titled, kCount * 22 / 100);
    EXPECT_GT(titlesBefore["Ing."], titlesBefore["MUDr."]);
    EXPECT_GT(titlesBefore["MUDr."], 0);
    EXPECT_GT(titlesAfter, 0);
    EXPECT_LT(titlesAfter, kCount * 5 / 100);
    EXPECT_GT(withDiacritics, kCount / 2);
    // An empty queue list falls back to kDefaultQueue.
    EXPECT_EQ(generator.next({}).frontaId, PatientGenerator::kDefaultQueue) << "no client: the default queue";
}

} // namespace

} // namespace kelvara::sim
