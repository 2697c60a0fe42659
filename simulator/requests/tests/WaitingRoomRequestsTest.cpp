#include "requests/tests/ServiceParts.h"

#include "common/JsonParser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

constexpr const char *kEmptyHash = "D41D8CD98F00B204E9800998ECF8427E";
constexpr const char *kOk = R"({"type":"OK"})";
constexpr const char *kNoSuchPatient = R"({"type":"NOK","message":"Pacient neexistuje","code":"3"})";
constexpr const char *kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
constexpr const char *kUnregisteredAddress = "127.0.0.2";
constexpr const char *kUpdateLine = "Update patient request received";

// The request handler as the device builds it, for the waiting-room requests; 127.0.0.1 is registered.
class WaitingRoomRequestsTest : public ::testing::Test
{
protected:
    WaitingRoomRequestsTest() { parts.registerClient("127.0.0.1", 5000, { 1 }); }

    // The reply to `text` sent from `from`; empty when the request failed without one.
    std::string request(const std::string &text, const std::string &from = "127.0.0.1")
    {
        return parts.serve(text + "\r\n", from).reply.value_or("");
    }

    void addPatient(std::int32_t id, const std::string &firstName, const std::string &lastName)
    {
        TPacient patient;
        patient.id = id;
        patient.jmeno = firstName;
        patient.prijmeni = lastName;
        parts.patients.add(patient);
    }

    static std::string update(const std::string &patientObject)
    {
        return R"({"type":"UPDATEPATIENT","patient":)" + patientObject + "}";
    }

    ServiceParts parts;
    PatientRegister &patients = parts.patients;
};

TEST_F(WaitingRoomRequestsTest, GetPatientsListsEveryPatientInOrderToRegisteredClientsOnly)
{
    const std::string getPatients = R"({"type":"GETPATIENTS"})";
    EXPECT_EQ(request(getPatients, kUnregisteredAddress), kNotRegistered);
    EXPECT_EQ(request(getPatients), R"({"type":"PATIENTLIST","patients":[]})");

    addPatient(2, "Jan", "Nov\xC3\xA1k");
    addPatient(3, "", "");
    EXPECT_EQ(request(getPatients),
        R"({"type":"PATIENTLIST","patients":[)"
        R"({"id":2,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","firstName":"Jan",)"
        R"("lastName":"Nov?k","queueID":-1,"state":"InQueue","cardInfo":"None"},)"
        R"({"id":3,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","queueID":-1,)"
        R"("state":"InQueue","cardInfo":"None"}]})");
    EXPECT_EQ(parts.log.take(), std::vector<std::string>(3, "Get patients request received"));
}

TEST_F(WaitingRoomRequestsTest, PingCarriesTheListHashAndTheDeviceState)
{
    EXPECT_EQ(request(R"({"type":"PING"})", kUnregisteredAddress), kNotRegistered);
    EXPECT_EQ(request(R"({"type":"PING"})"),
        std::string(R"({"type":"PATIENTHASH","hash":")") + kEmptyHash + R"(","state":"normal"})");

    addPatient(2, "Jan", "Novak");
    const std::string hashed = R"({"type":"PATIENTHASH","hash":")" + patients.hash() + R"(","state":"normal"})";
    EXPECT_NE(patients.hash(), kEmptyHash);
    EXPECT_EQ(request(R"({"type":"PING"})"), hashed);
    EXPECT_EQ(request(R"({"type":"PING"})"), hashed) << "the hash changes only with the list";

    ASSERT_EQ(request(update(R"({"id":2,"lastName":"Svoboda"})")), kOk);
    const auto afterUpdate = request(R"({"type":"PING"})");
    EXPECT_NE(afterUpdate, hashed);
    EXPECT_NE(afterUpdate.find(patients.hash()), std::string::npos);

    parts.state.set(OperatingState::Break);
    const auto paused = request(R"({"type":"PING"})");
    EXPECT_TRUE(paused.ends_with(R"(,"state":"break","until":"0"})")) << paused;
    parts.state.set(OperatingState::Off);
    EXPECT_TRUE(request(R"({"type":"PING"})").ends_with(R"(,"state":"off"})"));
    EXPECT_EQ(parts.log.count("Ping request received"), 7u);
}

// Anyone may update; the updated patient is pushed to the registered clients before the reply.
TEST_F(WaitingRoomRequestsTest, AnUpdateFromAnUnregisteredAddressIsStoredAndPushedBeforeItsReply)
{
    addPatient(2, "Jan", "Novak");
    const auto served = parts.serve(update(R"({"id":2,"lastName":"Svoboda","state":"Cleared"})"), kUnregisteredAddress);
    EXPECT_EQ(served.reply, kOk);
    EXPECT_EQ(served.lines, std::vector<std::string>{ kUpdateLine });
    const auto pushed = parts.pushed();
    ASSERT_EQ(pushed.size(), 1u) << "pushed by the time the reply is there";
    EXPECT_EQ(pushed[0], patients.patientsArray().at(0));
    EXPECT_EQ(pushed[0].find("lastName")->text(), "Svoboda");
    EXPECT_EQ(pushed[0].find("state")->text(), "Cleared");
    EXPECT_EQ(pushed[0].find("firstName")->text(), "Jan") << "what the update does not name stays";
}

TEST_F(WaitingRoomRequestsTest, AnUnknownIdIsRefusedAndNothingIsPushed)
{
    addPatient(2, "Jan", "Novak");
    const auto before = patients.patientsArray();
    EXPECT_EQ(request(update(R"({"id":7,"lastName":"Svoboda"})")), kNoSuchPatient);
    EXPECT_EQ(patients.patientsArray(), before);
    EXPECT_TRUE(parts.pushed().empty());
}

// An update is all or nothing: a request that fails part-way leaves the patient as it was, pushes
// nothing and ends without a reply.
TEST_F(WaitingRoomRequestsTest, AFailingUpdateChangesNothingPushesNothingAndIsNotAnswered)
{
    addPatient(2, "Jan", "Novak");
    const auto before = patients.patientsArray();
    const std::vector<std::string> requests{
        update(R"({"firstName":"Eva","id":"2"})"), // found by "2", refused as a string
        update(R"({"id":2,"firstName":"Eva","bogus":1,"lastName":"X"})"), // unknown key after a valid one
        update(R"({"id":2,"firstName":"Eva","arrival":"30/02/2020_00:00:00"})"), // impossible date
        update(R"({"id":2,"firstName":"Eva","queueID":1.5})"), // fraction
        update(R"({"id":2.0,"firstName":"Eva"})"), // id that is no integer
        update(R"({"firstName":"Eva"})"), // no id
        update(R"("text")"), // patient is no object
        R"({"type":"UPDATEPATIENT"})", // no patient
    };
    for (const auto &request : requests) {
        const auto served = parts.serve(request);
        EXPECT_FALSE(served.reply.has_value()) << request;
        EXPECT_EQ(served.lines, std::vector<std::string>{ kUpdateLine }) << request;
        EXPECT_EQ(patients.patientsArray(), before) << request;
    }
    EXPECT_TRUE(parts.pushed().empty());
    EXPECT_TRUE(request(R"({"type":"PING"})").starts_with(R"({"type":"PATIENTHASH")")) << "the handler still serves";
}

// The update is stored and every client has been tried: the requester is told OK whatever the
// deliveries to other clients did.
TEST_F(WaitingRoomRequestsTest, TheRequesterIsToldOkWhenAPushToAnotherClientFails)
{
    DeliveryReport failed;
    failed.failed = { "127.0.0.1:1" };
    failed.firstFailure = "127.0.0.1:1: Connection refused";
    parts.setPushReport(failed);
    addPatient(2, "Jan", "Novak");

    EXPECT_EQ(request(update(R"({"id":2,"lastName":"Svoboda"})")), kOk);
    EXPECT_EQ(parts.pushed().size(), 1u);
    EXPECT_EQ(patients.patientsArray().at(0).find("lastName")->text(), "Svoboda");
}

// Requests are decoded one byte per character in the ANSI code page: replies carry one "?" per
// character above U+007F, and the pushed patient holds the text decoded.
TEST_F(WaitingRoomRequestsTest, AccentedLettersAreQuestionMarksInRepliesAndDecodedInPushes)
{
    struct Case {
        const char *requestName; // as the bytes of the request
        const char *replyName;
        const char *pushedName; // UTF-8
    };
    const Case cases[] = {
        { "Nov\xE1kov\xE1", "Nov?kov?", "Nov\xC3\xA1kov\xC3\xA1" }, // sent in the code page
        { "Nov\xC3\xA1kov\xC3\xA1", "Nov??kov??", "Nov\xC4\x82\xCB\x87kov\xC4\x82\xCB\x87" }, // sent in UTF-8
    };
    addPatient(2, "Jan", "Novak");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.replyName);
        ASSERT_EQ(request(update(std::string(R"({"id":2,"lastName":")") + c.requestName + "\"}")), kOk);
        const auto pushed = parts.pushed();
        ASSERT_FALSE(pushed.empty());
        EXPECT_EQ(pushed.back().find("lastName")->text(), c.pushedName);
        const auto list = request(R"({"type":"GETPATIENTS"})");
        EXPECT_NE(list.find(std::string("\"lastName\":\"") + c.replyName + "\""), std::string::npos) << list;
    }
}

// A name ending in a backslash must not break the list for everyone: the reply stays JSON that
// reads back as the name.
TEST_F(WaitingRoomRequestsTest, ANameWithABackslashReadsBackFromReplies)
{
    addPatient(2, "Jan", "Novak");
    ASSERT_EQ(request(update(R"({"id":2,"firstName":"x\\"})")), kOk);
    ASSERT_EQ(parts.pushed().size(), 1u);
    EXPECT_EQ(parts.pushed()[0].find("firstName")->text(), "x\\");

    const auto list = request(R"({"type":"GETPATIENTS"})");
    const auto reply = parseJson(list);
    ASSERT_TRUE(reply.has_value()) << list;
    const JsonValue *listed = reply->find("patients");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->size(), 1u);
    const JsonValue *firstName = listed->at(0).find("firstName");
    ASSERT_NE(firstName, nullptr);
    EXPECT_EQ(firstName->text(), "x\\");
}

// Clients update patients while the operator adds patients and other clients fetch and ping.
// Every client owns one patient and sends numbered updates that set all of its texts to the
// number; afterwards each patient holds its client's last update, whole, and every update was
// pushed.
TEST_F(WaitingRoomRequestsTest, ConcurrentUpdatesAreNeitherLostNorTorn)
{
    constexpr int kUpdaters = 4;
    constexpr int kRounds = 200;
    for (int id = 1; id <= kUpdaters; ++id) {
        addPatient(id, "", "");
    }
    std::atomic<int> faults = 0;
    std::atomic<bool> updating = true;
    std::vector<std::thread> threads;
    for (int id = 1; id <= kUpdaters; ++id) {
        threads.emplace_back([&, id] {
            for (int round = 1; round <= kRounds; ++round) {
                const auto n = std::to_string(round);
                const auto reply = request(update(R"({"id":)" + std::to_string(id) + R"(,"firstName":")" + n
                    + R"(","lastName":")" + n + R"(","visitReason":")" + n + R"(","queueID":)" + n + "}"));
                faults += reply == kOk ? 0 : 1;
            }
        });
    }
    std::thread operatorAdds([&] {
        for (int id = 100; id < 120 && updating; ++id) {
            addPatient(id, "Added", "ByOperator");
        }
    });
    std::thread reader([&] {
        while (updating) {
            const auto list = parseJson(request(R"({"type":"GETPATIENTS"})"));
            const auto ping = request(R"({"type":"PING"})");
            faults += list && ping.starts_with(R"({"type":"PATIENTHASH")") ? 0 : 1;
        }
    });
    for (auto &thread : threads) {
        thread.join();
    }
    updating = false;
    operatorAdds.join();
    reader.join();

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(parts.pushed().size(), static_cast<std::size_t>(kUpdaters * kRounds));
    const auto list = patients.patientsArray();
    for (int index = 0; index < kUpdaters; ++index) {
        const auto &patient = list.at(static_cast<std::size_t>(index));
        const auto last = std::to_string(kRounds);
        EXPECT_EQ(patient.find("firstName")->text(), last);
        EXPECT_EQ(patient.find("lastName")->text(), last);
        EXPECT_EQ(patient.find("visitReason")->text(), last);
        EXPECT_EQ(patient.find("queueID")->text(), last);
    }
}

} // namespace

} // namespace kelvara::sim
