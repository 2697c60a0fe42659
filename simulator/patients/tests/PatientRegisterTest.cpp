/*
 * Tests PatientRegister, which keeps a patient list behind a lock and prepares from it a JSON
 * array, a hash, a PATIENTLIST text and an ASCII-only reply. withLock runs a callable on the list
 * under the register's lock and returns its result. Tests use it to compare each prepared form
 * with what the list itself gives. applyUpdate changes the first patient with a given id from a
 * JSON object and must apply the whole object or nothing. A threaded test checks this under
 * concurrent writers, an appender and readers.
 */
#include "patients/PatientRegister.h"
#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

class PatientRegisterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        add(5, "Novák");
        add(6, "Bílá");
        // Two patients share id 5, so updates can show that only the first one changes.
        add(5, "Duplicate");
    }

    void add(std::int32_t id, const std::string &lastName)
    {
        TPacient patient;
        patient.id = id;
        patient.prijmeni = lastName;
        patients.add(patient);
    }

    std::string listText()
    {
        // The list's own JSON text, read under the lock, which the register's prepared texts must
        // match.
        return patients.withLock([](const TPacientList &list) { return list.SavetoJSON(); });
    }

    PatientRegister patients;
};

TEST_F(PatientRegisterTest, ArrayHashAndListTextsAreThoseOfTheList)
{
    // A last name with quotes and two escaped multi-byte characters, for the ASCII-only reply.
    add(7, "Dvo\xC5\x99\xC3\xA1k \"Jr\"");
    const auto [array, hash] = patients.withLock(
        [](const TPacientList &list) { return std::make_pair(list.AsJsonArray(), list.getHash()); });
    EXPECT_EQ(patients.patientsArray(), array);
    EXPECT_EQ(patients.hash(), hash);
    EXPECT_EQ(patients.patientsArray().size(), 4u);
    // The list text wraps the list's JSON array in an object with a type member.
    const std::string text = R"({"type":"PATIENTLIST","patients":)" + listText() + "}";
    EXPECT_EQ(*patients.listText(), text);
    EXPECT_EQ(*patients.listReply(), utf8ToAscii7(text)) << "the reply sends every character above U+007F as ?";
    // The quotes stay escaped and each of the two multi-byte characters becomes one ?.
    EXPECT_NE(patients.listReply()->find(R"(Dvo??k \"Jr\")"), std::string::npos);
}

TEST(PatientRegisterCache, EveryChangeShowsAtOnceAndAnUnchangedListGivesTheSameTexts)
{
    PatientRegister patients;
    const auto emptyReply = patients.listReply();
    EXPECT_EQ(patients.hash(), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(*emptyReply, R"({"type":"PATIENTLIST","patients":[]})");
    // While nothing changes, the same shared text is handed out again.
    EXPECT_EQ(patients.listReply(), emptyReply) << "an unchanged list is not made again";

    TPacient patient;
    patient.id = 2;
    patient.jmeno = "Jan";
    patients.add(patient);
    const std::string afterAdd = patients.hash();
    EXPECT_NE(afterAdd, "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_NE(patients.listReply()->find(R"("firstName":"Jan")"), std::string::npos);

    // applyUpdate returns the updated object when a patient has the id, and the hash and text
    // change at once.
    ASSERT_TRUE(patients.applyUpdate(2, testing::parseJsonOrThrow(R"({"id":2,"firstName":"Eva"})")));
    EXPECT_NE(patients.hash(), afterAdd);
    EXPECT_NE(patients.listText()->find(R"("firstName":"Eva")"), std::string::npos);
    const std::string afterUpdate = patients.hash();

    // The unknown member fails the whole update, firstName before it included.
    EXPECT_THROW(patients.applyUpdate(2, testing::parseJsonOrThrow(R"({"id":2,"firstName":"X","bogus":1})")),
        std::runtime_error);
    EXPECT_EQ(patients.hash(), afterUpdate) << "a failing update changes nothing";
    EXPECT_EQ(patients.listText()->find("\"X\""), std::string::npos);
    // The prepared hash must still equal the one the list computes.
    EXPECT_EQ(patients.hash(), patients.withLock([](const TPacientList &list) { return list.getHash(); }));
}

// A list of hundreds of patients: changes at its start, around its middle and at its end, and
// patients added one by one, each show in the next hash, which stays that of the list.
TEST(PatientRegisterCache, TheHashOfALongListFollowsEveryChange)
{
    PatientRegister patients;
    // Each patient gets its own last name, so each one changes the list's hash text.
    const auto add = [&](std::int32_t id) {
        TPacient patient;
        patient.id = id;
        patient.prijmeni = "Pacient " + std::to_string(id);
        patients.add(patient);
    };
    const auto listHash = [&] { return patients.withLock([](const TPacientList &list) { return list.getHash(); }); };
    for (std::int32_t id = 1; id <= 700; ++id) {
        add(id);
    }
    EXPECT_EQ(patients.hash(), listHash());
    // Ids at the start, at the end and in neighbouring pairs between them; each change is compared
    // with the hash recomputed from the list.
    for (const std::int32_t id : { 1, 256, 257, 512, 513, 700 }) {
        const std::string before = patients.hash();
        ASSERT_TRUE(
            patients.applyUpdate(id, testing::parseJsonOrThrow(R"({"lastName":"Změna )" + std::to_string(id) + "\"}")));
        const std::string after = patients.hash();
        EXPECT_NE(after, before) << id;
        EXPECT_EQ(after, listHash()) << id;
    }
    // Each single add must show in the next hash too.
    for (std::int32_t id = 701; id <= 800; ++id) {
        add(id);
        ASSERT_EQ(patients.hash(), listHash()) << id;
    }
}

TEST_F(PatientRegisterTest, UpdateChangesTheFirstPatientWithTheIdAndGivesItsFullObject)
{
    const auto hashBefore = patients.hash();
    const auto result
        = patients.applyUpdate(5, testing::parseJsonOrThrow(R"({"id":5,"lastName":"Nováková","state":"Cleared"})"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(toCompactText(*result),
        R"({"id":5,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","lastName":"Nováková",)"
        R"("queueID":-1,"state":"Cleared","cardInfo":"None"})");
    // The returned object is array entry 0, the first id 5; the other id 5 at index 2 keeps its
    // last name.
    EXPECT_EQ(patients.patientsArray().at(0), *result);
    EXPECT_EQ(patients.patientsArray().at(2).find("lastName")->text(), "Duplicate");
    EXPECT_NE(patients.hash(), hashBefore);
}

TEST_F(PatientRegisterTest, AnIdThatNoPatientHasChangesNothing)
{
    const auto before = listText();
    // None of 9, 0 or the smallest int32 is a patient's id, so each returns nullopt.
    for (const std::int32_t id : { 9, std::numeric_limits<std::int32_t>::min(), 0 }) {
        EXPECT_EQ(patients.applyUpdate(id, testing::parseJsonOrThrow(R"({"lastName":"X"})")), std::nullopt) << id;
    }
    EXPECT_EQ(listText(), before);
}

TEST_F(PatientRegisterTest, AFailingUpdateChangesNothing)
{
    const auto before = listText();
    // In each case the bad member follows members that would be valid, so an unchanged text shows
    // the whole update was undone. TPacient::LoadFromJSON alone keeps members set before a
    // failure.
    const std::vector<std::pair<std::int32_t, const char *>> cases{
        { 5, R"({"lastName":"X","firstName":"Eva","id":"5"})" },
        { 5, R"({"id":5,"lastName":"X","bogus":1,"firstName":"Eva"})" },
        { 5, R"({"id":5,"firstName":"Eva","arrival":"30/02/2020_00:00:00"})" },
        { 6, R"({"id":6,"queueID":3,"lastName":7})" },
    };
    for (const auto &[id, text] : cases) {
        EXPECT_THROW(patients.applyUpdate(id, testing::parseJsonOrThrow(text)), std::runtime_error) << text;
        EXPECT_EQ(listText(), before) << text;
    }
}

// Writers update patients (several on the same ones), one of them sending a failing object every
// few rounds, while an appender adds patients and readers take the array and the hash. Every
// update sets all texts of a patient to the decimal text of its queue id, so a reader that sees a
// patient whose texts differ from its queue id has caught a half-applied update.
TEST(PatientRegisterConcurrency, EveryPatientHoldsOneWholeUpdate)
{
    constexpr int kPatientCount = 4;
    constexpr int kWriterCount = 4;
    constexpr int kRounds = 300;
    const std::vector<std::string> textKeys{ "title", "firstName", "lastName", "titleSuf", "rc", "kzp", "visitReason",
        "lang" };

    PatientRegister patients;
    // Builds a patient whose texts all equal the decimal text of its queue id, the state every
    // check expects.
    const auto consistentPatient = [](std::int32_t id, std::int32_t queue) {
        TPacient patient;
        patient.id = id;
        patient.frontaId = queue;
        const auto text = std::to_string(queue);
        for (auto *field : { &patient.titulPred, &patient.jmeno, &patient.prijmeni, &patient.titulZa, &patient.rc,
                 &patient.zp, &patient.duvod, &patient.jazyk }) {
            *field = text;
        }
        return patient;
    };
    for (int id = 1; id <= kPatientCount; ++id) {
        patients.add(consistentPatient(id, 0));
    }
    // Gives the compact text of an object whose text members are missing or differ from its
    // queueID text, or an empty string when all agree.
    const auto inconsistency = [&](const JsonValue &object) -> std::string {
        const auto &queue = object.find("queueID")->text();
        for (const auto &key : textKeys) {
            const auto *value = object.find(key);
            if (!value || value->text() != queue) {
                return toCompactText(object);
            }
        }
        return {};
    };

    std::atomic<bool> writing{ true };
    std::atomic<int> torn{ 0 };
    std::atomic<int> unexpectedErrors{ 0 };
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriterCount; ++writer) {
        threads.emplace_back([&, writer] {
            for (int round = 0; round < kRounds; ++round) {
                // Writers rotate over ids 1 to 4, so several writers hit the same patient.
                const int id = (writer + round) % kPatientCount + 1;
                // Writer 0 fails on rounds 0, 7, 14 and so on. Its failing object sets every text
                // to bad and the queue id to -5, then ends in an unknown member, so any part left
                // applied would show as a mismatch.
                const bool failing = writer == 0 && round % 7 == 0;
                // A successful queue id is (writer + 1) * 100000 + round, unique per writer and
                // round and at least 100000.
                const auto queue = std::to_string(failing ? -5 : (writer + 1) * 100000 + round);
                std::string text = R"({"id":)" + std::to_string(id);
                for (const auto &key : textKeys) {
                    text += ",\"" + key + "\":\"" + (failing ? "bad" : queue) + "\"";
                }
                text += R"(,"queueID":)" + queue + (failing ? R"(,"bogus":1})" : "}");
                try {
                    const auto result = patients.applyUpdate(id, testing::parseJsonOrThrow(text));
                    // A successful update must return the patient, and that patient must hold the
                    // whole update.
                    if (!result || !inconsistency(*result).empty()) {
                        ++torn;
                    }
                } catch (const std::runtime_error &) {
                    // Only the failing objects may throw.
                    if (!failing) {
                        ++unexpectedErrors;
                    }
                }
            }
        });
    }
    // Appends ids 100 to 149, each consistent with itself, while the writers run.
    std::thread appender([&] {
        for (int id = 100; id < 150; ++id) {
            patients.add(consistentPatient(id, id));
        }
    });
    // Readers take the list as the requests do: its prepared text and its hash.
    std::vector<std::thread> readers;
    for (int reader = 0; reader < 2; ++reader) {
        readers.emplace_back([&] {
            // do-while makes every reader take at least one snapshot even if the writers finish
            // first.
            do {
                // A text that does not parse or lacks a patients array also counts as torn.
                const auto text = parseJson(*patients.listText());
                const JsonValue *array = text ? text->find("patients") : nullptr;
                if (array == nullptr) {
                    ++torn;
                    continue;
                }
                for (std::size_t i = 0; i < array->size(); ++i) {
                    if (!inconsistency(array->at(i)).empty()) {
                        ++torn;
                    }
                }
                // A hash whose length is not 32 characters counts as torn.
                if (patients.hash().size() != 32) {
                    ++torn;
                }
            } while (writing);
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    appender.join();
    // Readers stop only after every writer and the appender have joined.
    writing = false;
    for (auto &thread : readers) {
        thread.join();
    }

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(unexpectedErrors, 0);
    // After the threads, the prepared hash and text must still match what the list gives.
    EXPECT_EQ(patients.hash(), patients.withLock([](const TPacientList &list) { return list.getHash(); }));
    EXPECT_EQ(*patients.listText(),
        R"({"type":"PATIENTLIST","patients":)"
            + patients.withLock([](const TPacientList &list) { return list.SavetoJSON(); }) + "}");
    const auto array = patients.patientsArray();
    // The 4 starting patients plus the 50 appended ones.
    ASSERT_EQ(array.size(), static_cast<std::size_t>(kPatientCount + 50));
    for (int i = 0; i < kPatientCount; ++i) {
        const auto &patient = array.at(static_cast<std::size_t>(i));
        EXPECT_EQ(inconsistency(patient), "");
        // Writers 1 to 3 never fail and reach every id, so each patient's last applied update has
        // a queue id of at least 100000.
        EXPECT_GE(std::stoi(patient.find("queueID")->text()), 100000) << "every patient was updated";
    }
}

} // namespace

} // namespace kelvara::sim
