/*
 * Checks the patient-list reader: readPatientsList turns JSON text into patients and puts the
 * given source name at the head of each fault, while loadPatientsFile takes a path. Faults come as
 * PatientsFileError, whose text gives the source, then a place (line and column, byte, patient
 * number or member path) and a reason. All cases but the last test's go straight to the reader as
 * text, with no file.
 */
#include "launch/PatientsFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

TEST(PatientsFile, ReadsTheListFormThatGetPatientsSends)
{
    const auto patients
        = readPatientsList(R"({"type":"PATIENTLIST","patients":[)"
                           R"({"id":2,"arrival":"14/12/2020_09:42:00","firstName":"Jan","lastName":"Nov\u00e1k",)"
                           R"("queueID":1,"state":"Cleared","cardInfo":"Insurance","lang":"cs"},{"id":7}]})",
            "list.json");
    ASSERT_EQ(patients.size(), 2u);
    EXPECT_EQ(patients[0].toHashText(), "214/12/2020_09:42:0030/12/1899_00:00:00JanNov\xC3\xA1k1csClearedInsurance");
    EXPECT_EQ(patients[1].id, 7);
    // An empty array and a missing "patients" member both give no patients, not a fault.
    EXPECT_TRUE(readPatientsList(R"({"patients":[]})", "empty.json").empty());
    EXPECT_TRUE(readPatientsList(R"({"type":"PATIENTLIST"})", "none.json").empty());
}

// The message names the file, and where and why it fails.
TEST(PatientsFile, AFaultNamesTheFileThePlaceAndTheReason)
{
    // Cases ending in "patient 2: " fix only the place and leave the reason open. The NUL text
    // needs its length of 16, since a plain literal would end at the NUL; the NUL sits at index
    // 13, reported as byte 14, so bytes count from one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "", "list.json: parse error at line 1, column 1" },
        { "{\"patients\":[{\"id\":2},\n  {\"id\":3,]}", "list.json: parse error at line 2, column 11" },
        { std::string("{\"patients\":[\0]}", 16), "list.json: a NUL byte at byte 14" },
        { "[]", "list.json: not a patient list" },
        { R"({"patients":[{"id":2},{"id":"3"}]})", "list.json: patient 2: " },
        { R"({"patients":[{"id":2,"bogus":1}]})", "list.json: patient 1: unknown member \"bogus\"" },
        { R"({"patients":[4]})", "list.json: patient 1: " },
        { R"({"patients":[{"arrival":"2020-12-14"}]})", "list.json: patient 1: " },
        { R"({"patients":[{"id":2},{"firstName":"Eva"}]})",
            "list.json: patient 2: missing member \"id\": every patient of the list needs one" },
        // What the operator's side gives is taken as meant or refused: no typo becomes a default.
        { R"({"patients":[{"id":2,"state":"Cleard"}]})",
            "list.json: patient 1: \"state\" must be one of InQueue, Deleted, Added, Cleared, Returned, not "
            "\"Cleard\"" },
        { R"({"patients":[{"id":2},{"id":3,"cardInfo":"insurance"}]})",
            "list.json: patient 2: \"cardInfo\" must be one of None, Different, Insurance, not \"insurance\"" },
        { R"({"patients":[{"id":2},{"id":3},{"id":2,"firstName":"Eva"}]})",
            "list.json: patient 3: the id 2 is the id of patient 1 too" },
        { R"({"patients":[{"id":2}],"more":1})", "list.json: unknown member \"more\"" },
        { R"({"patiens":[{"id":2}]})", "list.json: unknown member \"patiens\"" },
        { R"({"type":"PATIENTS","patients":[]})", "list.json: \"type\" must be \"PATIENTLIST\"" },
        { R"({"patients":{"id":2}})", "list.json: \"patients\" must be an array" },
        { R"({"patients":[{"id":2}],"patients":[{"id":3}]})", "list.json: repeated member \"patients\"" },
        { R"({"patients":[{"id":2,"lastName":"A","lastName":"B"}]})",
            "list.json: repeated member \"lastName\" in /patients/0" },
        { "{\"patients\":[{\"firstName\":\"\xC3\"}]}", "list.json: not UTF-8 text" },
        { R"({"patients":[{"departure":"a\nb"}]})", "list.json: patient 1: " },
    };
    for (const auto &[contents, message] : cases) {
        try {
            readPatientsList(contents, "list.json");
            ADD_FAILURE() << "accepted: " << contents;
        } catch (const PatientsFileError &error) {
            // rfind from position 0 can match only at the start, so this tests a prefix.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
            // Even a value holding an escaped newline, as in the departure case, must not break
            // the message over lines.
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line: " << error.what();
        }
    }
}

TEST(PatientsFile, AFileThatCannotBeReadIsNamed)
{
    QTemporaryDir folder;
    const std::string path = folder.filePath("missing.json").toStdString();
    // The inner catch checks the message, then rethrows so EXPECT_THROW still sees the type.
    EXPECT_THROW(
        {
            try {
                loadPatientsFile(path);
            } catch (const PatientsFileError &error) {
                EXPECT_EQ(std::string(error.what()).rfind(path + ": cannot be read", 0), 0u) << error.what();
                throw;
            }
        },
        PatientsFileError);
    // The temporary ofstream closes at the end of this statement, so the text is on disk before it
    // is loaded.
    std::ofstream(folder.filePath("list.json").toStdString()) << R"({"patients":[{"id":5}]})";
    EXPECT_EQ(loadPatientsFile(folder.filePath("list.json").toStdString()).at(0).id, 5);
}

} // namespace

} // namespace kelvara::sim
