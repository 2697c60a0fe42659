#include "requests/PatientRequests.h"
#include "common/JsonParser.h"
#include "device/tests/NotificationListener.h"
#include "device/tests/TestServer.h"
#include "patients/PatientRegister.h"
#include "testsupport/FreePort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// A started device: updates are pushed to the registered clients of its own registry.
class PatientRequestsTest : public ::testing::Test
{
protected:
    // The reply to `text` sent from `from`; empty when the server closed the connection without one.
    // The reply to `text` sent from `from`, once the connection's last line is logged; empty when the
    // server closed the connection without one.
    std::string Request(const std::string &text, const std::string &from = "127.0.0.1")
    {
        const std::size_t disconnected = server.log.Count("Client disconnected: 127.0.0.1");
        const auto reply = Exchange(server.Port(), text + "\r\n", from);
        EXPECT_TRUE(reply.has_value()) << "the server did not close the connection for " << text;
        EXPECT_TRUE(server.log.WaitFor("Client disconnected: 127.0.0.1", disconnected + 1));
        return reply.value_or("");
    }

    void Register(std::uint16_t port)
    {
        ASSERT_EQ(Request(R"({"type":"REGISTER","port":)" + std::to_string(port) + R"(,"queues":[1]})"), kOk);
    }

    void AddPatient(std::int32_t id, const std::string &firstName, const std::string &lastName)
    {
        TPacient patient;
        patient.id = id;
        patient.jmeno = firstName;
        patient.prijmeni = lastName;
        patients.add(patient);
    }

    static std::string Update(const std::string &patientObject)
    {
        return R"({"type":"UPDATEPATIENT","patient":)" + patientObject + "}";
    }

    TestServer server;
    PatientRegister &patients = server.device.PatientList();
};

TEST_F(PatientRequestsTest, GetPatientsListsEveryPatientInOrderToRegisteredClientsOnly)
{
    EXPECT_EQ(Request(R"({"type":"GETPATIENTS"})"), kNotRegistered);
    const auto port = testing::closedTcpPort();
    Register(port);
    EXPECT_EQ(Request(R"({"type":"GETPATIENTS"})"), R"({"type":"PATIENTLIST","patients":[]})");

    AddPatient(2, "Jan", "Nov\xC3\xA1k");
    AddPatient(3, "", "");
    EXPECT_EQ(Request(R"({"type":"GETPATIENTS"})"),
        R"({"type":"PATIENTLIST","patients":[)"
        R"({"id":2,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","firstName":"Jan",)"
        R"("lastName":"Nov?k","queueID":-1,"state":"InQueue","cardInfo":"None"},)"
        R"({"id":3,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","queueID":-1,)"
        R"("state":"InQueue","cardInfo":"None"}]})");
    ASSERT_TRUE(server.log.WaitFor(kDisconnected, 4));
    EXPECT_EQ(server.log.Take(),
        (std::vector<std::string>{ kConnected, "Get patients request received", kDisconnected, kConnected,
            "Register request received", "Client registered: 127.0.0.1:" + std::to_string(port), kDisconnected,
            kConnected, "Get patients request received", kDisconnected, kConnected, "Get patients request received",
            kDisconnected }));
}

TEST_F(PatientRequestsTest, PingCarriesTheListHashAndTheDeviceState)
{
    EXPECT_EQ(Request(R"({"type":"PING"})"), kNotRegistered);
    Register(testing::closedTcpPort());
    server.state.Set("normal");
    EXPECT_EQ(Request(R"({"type":"PING"})"),
        std::string(R"({"type":"PATIENTHASH","hash":")") + kEmptyHash + R"(","state":"normal"})");

    AddPatient(2, "Jan", "Novak");
    const std::string hashed = R"({"type":"PATIENTHASH","hash":")" + patients.hash() + R"(","state":"normal"})";
    EXPECT_NE(patients.hash(), kEmptyHash);
    EXPECT_EQ(Request(R"({"type":"PING"})"), hashed);
    EXPECT_EQ(Request(R"({"type":"PING"})"), hashed) << "the hash changes only with the list";

    ASSERT_EQ(Request(Update(R"({"id":2,"lastName":"Svoboda"})")), kOk);
    const auto afterUpdate = Request(R"({"type":"PING"})");
    EXPECT_NE(afterUpdate, hashed);
    EXPECT_NE(afterUpdate.find(patients.hash()), std::string::npos);

    server.state.Set("break");
    const auto paused = Request(R"({"type":"PING"})");
    EXPECT_TRUE(paused.ends_with(R"(,"state":"break","until":"0"})")) << paused;
    server.state.Set("off");
    EXPECT_TRUE(Request(R"({"type":"PING"})").ends_with(R"(,"state":"off"})"));
}

TEST_F(PatientRequestsTest, AnUpdateFromAnUnregisteredAddressReachesEveryRegisteredClientBeforeItsReply)
{
    NotificationListener first;
    NotificationListener second;
    Register(first.port());
    Register(second.port());
    AddPatient(2, "Jan", "Novak");

    ASSERT_EQ(Request(Update(R"({"id":2,"lastName":"Svoboda","state":"Cleared"})"), kUnregisteredAddress), kOk);
    const std::string pushed = R"({"type":"UPDATEPATIENT","patient":{"id":2,"arrival":"30/12/1899_00:00:00",)"
                               R"("departure":"30/12/1899_00:00:00","firstName":"Jan","lastName":"Svoboda",)"
                               R"("queueID":-1,"state":"Cleared","cardInfo":"None"}})";
    // The pushes were complete when the reply was written: their connections are already waiting.
    EXPECT_EQ(first.waitingMessage(), pushed);
    EXPECT_EQ(second.waitingMessage(), pushed);
    EXPECT_EQ(server.log.Count("Update patient request received"), 1u);
    EXPECT_EQ(patients.patientsArray().at(0).find("lastName")->text(), "Svoboda");
}

TEST_F(PatientRequestsTest, AnUnknownIdIsRefusedAndNothingIsPushed)
{
    NotificationListener listener;
    Register(listener.port());
    AddPatient(2, "Jan", "Novak");
    const auto before = patients.patientsArray();
    EXPECT_EQ(Request(Update(R"({"id":7,"lastName":"Svoboda"})")), kNoSuchPatient);
    EXPECT_EQ(patients.patientsArray(), before);
    EXPECT_FALSE(listener.nextMessage(std::chrono::milliseconds(300)).has_value());
}

// An update is all or nothing: a request that fails part-way leaves the patient as it was, pushes
// nothing and ends without a reply.
TEST_F(PatientRequestsTest, AFailingUpdateChangesNothingPushesNothingAndIsNotAnswered)
{
    NotificationListener listener;
    Register(listener.port());
    AddPatient(2, "Jan", "Novak");
    const auto before = patients.patientsArray();
    const std::vector<std::string> requests{
        Update(R"({"firstName":"Eva","id":"2"})"), // found by "2", refused as a string
        Update(R"({"id":2,"firstName":"Eva","bogus":1,"lastName":"X"})"), // unknown key after a valid one
        Update(R"({"id":2,"firstName":"Eva","arrival":"30/02/2020_00:00:00"})"), // impossible date
        Update(R"({"id":2,"firstName":"Eva","queueID":1.5})"), // fraction
        Update(R"({"id":2.0,"firstName":"Eva"})"), // id that is no integer
        Update(R"({"firstName":"Eva"})"), // no id
        Update(R"("text")"), // patient is no object
        R"({"type":"UPDATEPATIENT"})", // no patient
    };
    for (const auto &request : requests) {
        EXPECT_EQ(Request(request), "") << request;
        EXPECT_EQ(patients.patientsArray(), before) << request;
    }
    EXPECT_EQ(server.log.Count("Update patient request received"), requests.size());
    EXPECT_FALSE(listener.nextMessage(std::chrono::milliseconds(300)).has_value());
    EXPECT_TRUE(Request(R"({"type":"PING"})").starts_with(R"({"type":"PATIENTHASH")")) << "the server still serves";
}

// A client that cannot be reached does not keep the requester from learning that its update was
// stored, nor the clients after it from hearing of it.
TEST_F(PatientRequestsTest, TheRequesterIsToldOkWhenAPushToAnotherClientFails)
{
    NotificationListener listener;
    Register(testing::closedTcpPort());
    Register(listener.port());
    AddPatient(2, "Jan", "Novak");

    EXPECT_EQ(Request(Update(R"({"id":2,"lastName":"Svoboda"})")), kOk);
    const auto pushed = listener.nextMessage();
    ASSERT_TRUE(pushed.has_value());
    EXPECT_NE(pushed->find(R"("lastName":"Svoboda")"), std::string::npos);
    EXPECT_EQ(patients.patientsArray().at(0).find("lastName")->text(), "Svoboda");
}

// Requests are decoded one byte per character in the ANSI code page; replies carry one "?" per
// character above U+007F, notifications carry UTF-8.
TEST_F(PatientRequestsTest, AccentedLettersAreQuestionMarksInRepliesAndUtf8InNotifications)
{
    struct Case {
        const char *requestName; // as the bytes of the request
        const char *replyName;
        const char *pushedName;
    };
    const Case cases[] = {
        { "Nov\xE1kov\xE1", "Nov?kov?", "Nov\xC3\xA1kov\xC3\xA1" }, // sent in the code page
        { "Nov\xC3\xA1kov\xC3\xA1", "Nov??kov??", "Nov\xC4\x82\xCB\x87kov\xC4\x82\xCB\x87" }, // sent in UTF-8
    };
    NotificationListener listener;
    Register(listener.port());
    AddPatient(2, "Jan", "Novak");
    for (const auto &c : cases) {
        ASSERT_EQ(Request(Update(std::string(R"({"id":2,"lastName":")") + c.requestName + "\"}")), kOk);
        const auto pushed = listener.nextMessage();
        ASSERT_TRUE(pushed.has_value());
        EXPECT_NE(pushed->find(std::string("\"lastName\":\"") + c.pushedName + "\""), std::string::npos) << *pushed;
        const auto list = Request(R"({"type":"GETPATIENTS"})");
        EXPECT_NE(list.find(std::string("\"lastName\":\"") + c.replyName + "\""), std::string::npos) << list;
    }
}

// A name ending in a backslash must not break the list for everyone: replies and notifications
// stay JSON that reads back as the name.
TEST_F(PatientRequestsTest, ANameWithABackslashReadsBackFromRepliesAndNotifications)
{
    NotificationListener listener;
    Register(listener.port());
    AddPatient(2, "Jan", "Novak");
    ASSERT_EQ(Request(Update(R"({"id":2,"firstName":"x\\"})")), kOk);

    const auto firstName = [](const std::optional<JsonValue> &patient) {
        const JsonValue *member = patient ? patient->find("firstName") : nullptr;
        return member ? std::optional<std::string>(member->text()) : std::nullopt;
    };
    const auto pushed = listener.nextMessage();
    ASSERT_TRUE(pushed.has_value());
    const auto notification = parseJson(*pushed);
    ASSERT_TRUE(notification.has_value()) << *pushed;
    const JsonValue *pushedPatient = notification->find("patient");
    ASSERT_NE(pushedPatient, nullptr);
    EXPECT_EQ(firstName(*pushedPatient), "x\\");

    const auto list = Request(R"({"type":"GETPATIENTS"})");
    const auto reply = parseJson(list);
    ASSERT_TRUE(reply.has_value()) << list;
    const JsonValue *listed = reply->find("patients");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(firstName(listed->at(0)), "x\\");
}

// Clients update patients while the operator adds patients and other clients fetch and ping.
// Every client owns one patient and sends numbered updates that set all of its texts to the
// number; afterwards each patient holds its client's last update, whole.
TEST_F(PatientRequestsTest, ConcurrentUpdatesAreNeitherLostNorTorn)
{
    constexpr int updaters = 4;
    constexpr int rounds = 40;
    NotificationListener listener; // never accepts: the system queues the pushes for it
    Register(listener.port());
    for (int id = 1; id <= updaters; ++id) {
        AddPatient(id, "", "");
    }
    std::atomic<int> faults = 0;
    std::atomic<bool> updating = true;
    std::vector<std::thread> threads;
    for (int id = 1; id <= updaters; ++id) {
        threads.emplace_back([&, id] {
            for (int round = 1; round <= rounds; ++round) {
                const auto n = std::to_string(round);
                const auto reply = Request(Update(R"({"id":)" + std::to_string(id) + R"(,"firstName":")" + n
                    + R"(","lastName":")" + n + R"(","visitReason":")" + n + R"(","queueID":)" + n + "}"));
                faults += reply == kOk ? 0 : 1;
            }
        });
    }
    std::thread operatorAdds([&] {
        for (int id = 100; id < 120 && updating; ++id) {
            AddPatient(id, "Added", "ByOperator");
        }
    });
    std::thread reader([&] {
        while (updating) {
            const auto list = Request(R"({"type":"GETPATIENTS"})");
            const auto ping = Request(R"({"type":"PING"})");
            faults
                += list.starts_with(R"({"type":"PATIENTLIST")") && ping.starts_with(R"({"type":"PATIENTHASH")") ? 0 : 1;
        }
    });
    for (auto &thread : threads) {
        thread.join();
    }
    updating = false;
    operatorAdds.join();
    reader.join();

    EXPECT_EQ(faults.load(), 0);
    const auto list = patients.patientsArray();
    for (int index = 0; index < updaters; ++index) {
        const auto &patient = list.at(static_cast<std::size_t>(index));
        const auto last = std::to_string(rounds);
        EXPECT_EQ(patient.find("firstName")->text(), last);
        EXPECT_EQ(patient.find("lastName")->text(), last);
        EXPECT_EQ(patient.find("visitReason")->text(), last);
        EXPECT_EQ(patient.find("queueID")->text(), last);
    }
}

} // namespace

} // namespace kelvara::sim
