/*
 * Tests one patient record: its defaults, its per-item text, hash text and debug text, and the
 * names of states, cards and items. It also tests the item bit set, copying chosen fields with
 * Load, and deep copying with Clone. TPacientItem ordinals address item values and select bits in
 * TPacientItemSet, so the ordinals tested here tie the set, the name lookups and the error
 * messages together.
 */
#include "patients/Pacient.h"
#include "patients/tests/PatientTestData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

// Runs call and gives the message of a std::runtime_error it throws, or no error, so messages
// compare as plain strings.
std::string errorOf(const auto &call)
{
    try {
        call();
    } catch (const std::runtime_error &error) {
        return error.what();
    }
    return "no error";
}

TEST(PatientRecord, NewRecordHasTheDefaultsInEveryTextForm)
{
    const TPacient patient;
    const std::vector<std::pair<TPacientItem, std::string>> expected{ { TPacientItem::piId, "-1" },
        { TPacientItem::piRegistrace, "30/12/1899_00:00:00" }, { TPacientItem::piOdbaveni, "30/12/1899_00:00:00" },
        { TPacientItem::piTitulPred, "" }, { TPacientItem::piJmeno, "" }, { TPacientItem::piPrijmeni, "" },
        { TPacientItem::piTitulZa, "" }, { TPacientItem::piRc, "" }, { TPacientItem::piZp, "" },
        { TPacientItem::piDuvod, "" }, { TPacientItem::piFrontaId, "-1" }, { TPacientItem::piJazyk, "" },
        { TPacientItem::piStav, "InQueue" }, { TPacientItem::piKarta, "None" } };
    for (const auto &[item, text] : expected) {
        EXPECT_EQ(patient.getValueStr(item), text) << static_cast<int>(item);
    }
    EXPECT_EQ(patient.getValueInt(TPacientItem::piId), -1);
    EXPECT_EQ(patient.getValueInt(TPacientItem::piFrontaId), -1);
    // The hash text joins, with nothing between them: id, both dates, the non-empty texts, queue
    // id, state name and card name. For a new record that is -1, two epoch dates, -1, InQueue and
    // None.
    EXPECT_EQ(patient.toHashText(), "-130/12/1899_00:00:0030/12/1899_00:00:00-1InQueueNone");
    // The debug text uses the dotted date form, gives the state as its ordinal, and has no
    // language or card entries.
    EXPECT_EQ(patient.toDebugText(", "),
        "id: -1, registrace: 30.12.1899 00:00:00, odbaveni: 30.12.1899 00:00:00, titulPred: , jmeno: , "
        "prijmeni: , titulZa: , rc: , zp: , duvod: , frontaId: -1, stav: 0");
}

TEST(PatientRecord, WorkedExampleHashText)
{
    EXPECT_EQ(janNovak().toHashText(), "214/12/2020_09:42:0030/12/1899_00:00:00JanNovák1InQueueInsurance");
}

TEST(PatientRecord, DebugTextGivesStateAsNumberAndLeavesOutLanguageAndCard)
{
    // stav: 3 is the ordinal of this patient's Cleared state.
    EXPECT_EQ(everyFieldSet().toDebugText("|"),
        "id: 7|registrace: 04.03.2021 07:08:09|odbaveni: 04.03.2021 10:11:12|titulPred: MUDr.|jmeno: Eva|"
        "prijmeni: Černá|titulZa: Ph.D.|rc: 8551011234|zp: 111|duvod: kontrola \"po\" operaci|frontaId: 3|stav: 3");
}

TEST(PatientRecord, UnhandledItemsFailWithTheirOrdinal)
{
    const TPacient patient;
    // The message names the method and the item's ordinal. piNone is 0 and 15 is past the last
    // item. getValueInt knows only the two numeric items, so piJmeno (5) fails there.
    EXPECT_EQ(
        errorOf([&] { patient.getValueStr(TPacientItem::piNone); }), "TPacient.getValueStr does not know the item 0");
    EXPECT_EQ(errorOf([&] { patient.getValueStr(static_cast<TPacientItem>(15)); }),
        "TPacient.getValueStr does not know the item 15");
    EXPECT_EQ(
        errorOf([&] { patient.getValueInt(TPacientItem::piJmeno); }), "TPacient.getValueInt does not know the item 5");
    EXPECT_EQ(
        errorOf([&] { patient.getValueInt(TPacientItem::piNone); }), "TPacient.getValueInt does not know the item 0");
}

TEST(PatientRecord, StateAndCardNames)
{
    const std::vector<std::pair<TStavPacient, std::string>> states{ { TStavPacient::spFronta, "InQueue" },
        { TStavPacient::spSmazan, "Deleted" }, { TStavPacient::spPridan, "Added" },
        { TStavPacient::spOdbaven, "Cleared" }, { TStavPacient::spNavrat, "Returned" } };
    for (const auto &[state, name] : states) {
        EXPECT_EQ(TStavPacientToString(state), name);
        EXPECT_EQ(StringToTStavPacient(name), state);
    }
    const std::vector<std::pair<TKartaPacient, std::string>> cards{ { TKartaPacient::kpNeni, "None" },
        { TKartaPacient::kpJina, "Different" }, { TKartaPacient::kpPoj, "Insurance" } };
    for (const auto &[card, name] : cards) {
        EXPECT_EQ(TKartaPacientToString(card), name);
        EXPECT_EQ(StringToTKartaPacient(name), card);
    }
    // Name lookups are exact: a trailing space or another case gives InQueue, None or piNone. Item
    // names are the JSON keys, such as queueID and kzp, not the field names.
    EXPECT_EQ(StringToTStavPacient("Added "), TStavPacient::spFronta);
    EXPECT_EQ(StringToTKartaPacient("insurance"), TKartaPacient::kpNeni);
    EXPECT_EQ(StringToTPacientItem("queueID"), TPacientItem::piFrontaId);
    EXPECT_EQ(StringToTPacientItem("kzp"), TPacientItem::piZp);
    EXPECT_EQ(StringToTPacientItem("queueId"), TPacientItem::piNone);
    EXPECT_EQ(StringToTPacientItem("zp"), TPacientItem::piNone);
}

TEST(PatientRecord, ItemSetIsASixteenBitMaskByOrdinal)
{
    const TPacientItemSet set{ TPacientItem::piId, TPacientItem::piJmeno, TPacientItem::piKarta };
    // Each item sets the bit of its ordinal: ordinals 1, 5 and 14 give 2 + 32 + 16384 = 16418.
    EXPECT_EQ(set.mask(), (1u << 1) | (1u << 5) | (1u << 14));
    EXPECT_TRUE(set.contains(TPacientItem::piJmeno));
    EXPECT_FALSE(set.contains(TPacientItem::piPrijmeni));
    EXPECT_TRUE(TPacientItemSet().empty());
    // The whole set is one 16-bit mask, so it can hold ordinals 0 to 15.
    static_assert(sizeof(TPacientItemSet) == 2);
}

TEST(PatientRecord, LoadCopiesOnlyTheChosenFieldsOfTheSamePatient)
{
    auto source = everyFieldSet();
    auto target = janNovak();
    // Load copies only from a patient with the same id, so the target takes the source's id first.
    target.id = source.id;
    const auto before = target.toDebugText(";");

    target.Load(source, {});
    EXPECT_EQ(target.toDebugText(";"), before) << "the empty set copies nothing";

    auto stranger = everyFieldSet();
    stranger.id = 99;
    // With a different id nothing is copied, even with piId in the set.
    target.Load(stranger, { TPacientItem::piId, TPacientItem::piJmeno, TPacientItem::piRegistrace });
    EXPECT_EQ(target.toDebugText(";"), before) << "another id copies nothing";

    // piNone in the set is ignored; only the three named fields change, and the rest keep the
    // worked example's values.
    target.Load(
        source, { TPacientItem::piNone, TPacientItem::piRegistrace, TPacientItem::piPrijmeni, TPacientItem::piKarta });
    EXPECT_EQ(target.registrace, source.registrace) << "the date-time is copied whole";
    EXPECT_EQ(target.prijmeni, "Černá");
    EXPECT_EQ(target.karta, TKartaPacient::kpJina);
    EXPECT_EQ(target.jmeno, "Jan");
    EXPECT_EQ(target.frontaId, 1);
    EXPECT_EQ(target.stav, TStavPacient::spFronta);
}

TEST(PatientRecord, LoadWithEveryItemMakesAnEqualRecord)
{
    const auto source = everyFieldSet();
    TPacient target;
    target.id = source.id;
    TPacientItemSet all;
    // Ordinals 0 to 14 cover piNone and every field item.
    for (int i = 0; i <= 14; ++i) {
        all.insert(static_cast<TPacientItem>(i));
    }
    target.Load(source, all);
    EXPECT_EQ(target.toDebugText(";"), source.toDebugText(";"));
    EXPECT_EQ(target.toHashText(), source.toHashText());
    EXPECT_EQ(target.odbaveni, source.odbaveni);
}

TEST(PatientRecord, CloneIsEqualAndIndependent)
{
    auto source = everyFieldSet();
    // Clone gives an owning pointer to a separate record, so a change on either side after copying
    // stays on that side.
    const auto copy = source.Clone();
    EXPECT_EQ(copy->toHashText(), source.toHashText());
    EXPECT_EQ(copy->toDebugText(", "), source.toDebugText(", "));
    EXPECT_EQ(copy->SavetoJSON({}), source.SavetoJSON({}));

    source.jmeno = "Jana";
    copy->prijmeni = "Bílá";
    EXPECT_EQ(copy->jmeno, "Eva");
    EXPECT_EQ(source.prijmeni, "Černá");
}

} // namespace

} // namespace kelvara::sim
