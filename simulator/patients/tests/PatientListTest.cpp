/*
 * Tests the patient list: its JSON array and text, its MD5 hash over the patients' hash texts,
 * loading from an object with patients arrays, update-or-insert, and lookups. The list owns its
 * patients through unique pointers. Lookups hand out plain pointers into it and items() gives
 * references, so changes made through either show in later hashes and texts.
 */
#include "patients/PatientList.h"
#include "common/JsonWriter.h"
#include "patients/tests/PatientTestData.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace kelvara::sim {

namespace {

// Builds an owned patient with only id, last name and rc set; every other field keeps its default.
std::unique_ptr<TPacient> patient(std::int32_t id, const std::string &lastName, const std::string &rc = {})
{
    auto result = std::make_unique<TPacient>();
    result->id = id;
    result->prijmeni = lastName;
    result->rc = rc;
    return result;
}

TEST(PatientList, EmptyList)
{
    const TPacientList list;
    EXPECT_EQ(list.AsJsonArray(), JsonValue::array());
    EXPECT_EQ(list.SavetoJSON(), "[]");
    EXPECT_EQ(list.getHash(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(PatientList, HashIsMd5OfTheJoinedHashTexts)
{
    // Digests computed independently with md5sum over the UTF-8 hash texts.
    TPacientList list;
    list.add(std::make_unique<TPacient>(janNovak()));
    // Each add changes the digest, and asking again without a change gives the same one.
    EXPECT_EQ(list.getHash(), "5A24EB66A8EDB582B04F7AB95CBD66BD");
    list.add(std::make_unique<TPacient>());
    EXPECT_EQ(list.getHash(), "ED622B57A54A62379AF0A155C17FD1E1");
    EXPECT_EQ(list.getHash(), "ED622B57A54A62379AF0A155C17FD1E1");

    // A change made through items() shows in the next digest without any call to tell the list.
    list.items(0).prijmeni = "Novak";
    EXPECT_NE(list.getHash(), "ED622B57A54A62379AF0A155C17FD1E1");
}

TEST(PatientList, TextMovedBetweenNeighbouringItemsHashesAlike)
{
    // The hash text joins fields with nothing between them, so Dr as title before an emptied first
    // name hashes like Dr as first name. Their JSON still differs.
    TPacientList titled;
    titled.add(std::make_unique<TPacient>(janNovak())).titulPred = "Dr";
    titled.items(0).jmeno = "";
    TPacientList named;
    named.add(std::make_unique<TPacient>(janNovak())).jmeno = "Dr";
    EXPECT_EQ(titled.getHash(), named.getHash());
    EXPECT_NE(titled.SavetoJSON(), named.SavetoJSON());
}

// Patients stay in insertion order (id 4 before id 3), and the text equals the compact text of the
// array.
TEST(PatientList, ArrayAndTextHoldEveryPatientInOrder)
{
    TPacientList list;
    list.add(patient(4, "Bílá"));
    list.add(patient(3, "Černý"));
    const std::string expected
        = R"([{"id":4,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","lastName":"Bílá",)"
          R"("queueID":-1,"state":"InQueue","cardInfo":"None"},{"id":3,"arrival":"30/12/1899_00:00:00",)"
          R"("departure":"30/12/1899_00:00:00","lastName":"Černý","queueID":-1,"state":"InQueue","cardInfo":"None"}])";
    EXPECT_EQ(list.SavetoJSON(), expected);
    EXPECT_EQ(toCompactText(list.AsJsonArray()), expected);
}

// Of an object built with "patients" more than once (a parsed one never names a member twice), every
// array is read.
TEST(PatientList, LoadFromJsonUsesEveryPatientsArray)
{
    JsonValue object = JsonValue::object();
    object.add("patients", testing::parseJsonOrThrow(R"([{"id":1},{"id":2,"lastName":"B"}])"))
        .add("other", testing::parseJsonOrThrow(R"([{"id":9}])"))
        .add("patients", JsonValue::string("skipped"))
        .add("Patients", testing::parseJsonOrThrow(R"([{"id":8}])"))
        .add("patients", testing::parseJsonOrThrow("[{}]"));
    // Two patients come from the first patients array and one, with default id -1, from the last.
    // The string value, the other key and the capitalised key add nothing.
    const auto list = TPacientList::LoadFromJSON(object);
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(list.items(0).id, 1);
    EXPECT_EQ(list.items(1).prijmeni, "B");
    EXPECT_EQ(list.items(2).id, -1);
    EXPECT_EQ(TPacientList::LoadFromJSON(testing::parseJsonOrThrow("{}")).count(), 0u);
}

TEST(PatientList, LoadFromJsonFailsWholeOnABadElement)
{
    for (const auto *text :
        { R"({"patients":[{"id":1},5]})", R"({"patients":[{"id":1},null]})", R"({"patients":[{"id":1},[]]})",
            R"({"patients":[{"id":1},{"id":"2"}]})", R"({"patients":[{"id":1,"bogus":true}]})", R"([{"id":1}])" }) {
        // A bad element, a bad member inside one, or a top-level array makes the whole load throw
        // instead of giving the elements read so far.
        EXPECT_THROW(TPacientList::LoadFromJSON(testing::parseJsonOrThrow(text)), std::runtime_error) << text;
    }
}

TEST(PatientList, UpdateOrInsertUpdatesTheFirstOfEqualIds)
{
    TPacientList list;
    list.add(patient(5, "First"));
    list.add(patient(5, "Second"));
    auto update = patient(5, "Changed");
    update->jmeno = "NotCopied";
    // Returns true because a patient with id 5 exists. Only the first such patient changes, and
    // only in the chosen items, so the update's first name is not copied.
    EXPECT_TRUE(list.UpdateOrInsertPacient(update, { TPacientItem::piPrijmeni }));
    ASSERT_NE(update, nullptr) << "the caller keeps an update that was not inserted";
    EXPECT_EQ(update->prijmeni, "Changed");
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.items(0).prijmeni, "Changed");
    EXPECT_EQ(list.items(0).jmeno, "");
    EXPECT_EQ(list.items(1).prijmeni, "Second");
}

TEST(PatientList, UpdateOrInsertAppendsANewIdAndClearsTheCallersPointer)
{
    TPacientList list;
    list.add(patient(5, "First"));
    auto fresh = patient(6, "New");
    const auto *address = fresh.get();
    // An unknown id appends the caller's object itself rather than a copy. It takes ownership by
    // nulling the pointer and returns false.
    EXPECT_FALSE(list.UpdateOrInsertPacient(fresh, {}));
    EXPECT_EQ(fresh, nullptr);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(&list.items(1), address);
    EXPECT_EQ(list.getById(6), address);
}

TEST(PatientList, LookupsTakeMatchesInListOrder)
{
    TPacientList list;
    list.add(patient(1, "A", "123"));
    list.add(patient(2, "B", "456"));
    list.add(patient(2, "C", "123"));
    list.add(patient(3, "D", "1234"));
    list.items(2).stav = TStavPacient::spNavrat;

    // getById gives the first patient with the id in list order, and null when none has it.
    EXPECT_EQ(list.getById(2), &list.items(1));
    EXPECT_EQ(list.getById(4), nullptr);
    EXPECT_EQ(std::as_const(list).getById(3), &list.items(3));

    // Patients start InQueue, so spFronta exists; spNavrat exists only because one patient was set
    // to it.
    EXPECT_TRUE(list.ExistStav(TStavPacient::spFronta));
    EXPECT_TRUE(list.ExistStav(TStavPacient::spNavrat));
    EXPECT_FALSE(list.ExistStav(TStavPacient::spSmazan));

    // rc must match in full, so 12 matches no patient, although two have an rc that begins with
    // it.
    EXPECT_TRUE(list.getByRC("12").empty());
    EXPECT_TRUE(list.getByRC("").empty());
}

TEST(PatientList, GetByRcHandsOutPatientsItDoesNotOwn)
{
    auto list = std::make_unique<TPacientList>();
    list->add(patient(1, "A", "123"));
    list->add(patient(2, "B", "456"));
    list->add(patient(3, "C", "123"));
    {
        // The result holds plain pointers into the list, in list order, and writing through one
        // changes the stored patient.
        auto found = list->getByRC("123");
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0], &list->items(0));
        EXPECT_EQ(found[1], &list->items(2));
        found[1]->jmeno = "Changed through the result";
    }
    // The result is gone; the list still holds its patients and frees each exactly once.
    EXPECT_EQ(list->items(2).jmeno, "Changed through the result");
    // Destroying the list after the result is gone frees each patient once.
    list.reset();
}

} // namespace

} // namespace kelvara::sim
