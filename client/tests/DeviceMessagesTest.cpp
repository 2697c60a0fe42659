/*
 * Tests the JSON message layer: the request builders and their exact text, and the readers for
 * discovery answers, OK/NOK replies, patient hashes, patient lists and notifications. Most readers
 * take a JsonValue from parseJsonOrThrow. A NOK reply gives ClientError DeviceRefused, and a wrong
 * type or a missing or mistyped field gives BadReply. failure() from ClientFailure.h gives the
 * kind and message of the error a call raises.
 */
#include "DeviceMessages.h"
#include "ClientFailure.h"
#include "WireText.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvara::DeviceState;
using kelvara::ErrorKind;
using kelvara::JsonValue;

TEST(Requests, AreTheDevicesMessages)
{
    using namespace kelvara;
    // The text is compared byte for byte, so key order (type first, then port, then queues) and
    // compact spacing are part of the contract.
    EXPECT_EQ(requestText(discoverRequest()), R"({"type":"DISCOVER_REQUEST"})");
    EXPECT_EQ(requestText(registerRequest(44444, { 0, 7 })), R"({"type":"REGISTER","port":44444,"queues":[0,7]})");
    // An empty queue list is still written, as [].
    EXPECT_EQ(requestText(registerRequest(5000, {})), R"({"type":"REGISTER","port":5000,"queues":[]})");
    EXPECT_EQ(requestText(unregisterRequest()), R"({"type":"UNREGISTER"})");
    EXPECT_EQ(requestText(pingRequest()), R"({"type":"PING"})");
    EXPECT_EQ(requestText(getPatientsRequest()), R"({"type":"GETPATIENTS"})");
}

TEST(DiscoveryAnswer, OnlyADiscoveryResponseWithAnIdentifierCounts)
{
    // Takes raw text rather than parsed JSON and returns the mac field; ip is not used.
    EXPECT_EQ(kelvara::discoveredDeviceId(R"({"type":"DISCOVER_RESPONSE","ip":"10.0.0.5","mac":"ABCDEFGHIJ"})"),
        "ABCDEFGHIJ");
    // Each of these gives nullopt rather than throwing: a wrong type, a missing, empty or
    // non-string mac, an empty datagram, a JSON array or unparsable text.
    for (const char *datagram : { R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})",
             R"({"type":"DISCOVER_RESPONSE","ip":"10.0.0.5"})", R"({"type":"DISCOVER_RESPONSE","mac":""})",
             R"({"type":"DISCOVER_RESPONSE","mac":5})", R"({"type":"DISCOVER_REQUEST"})", "", "[]", "not json" }) {
        EXPECT_EQ(kelvara::discoveredDeviceId(datagram), std::nullopt) << datagram;
    }
}

TEST(RequireOk, RefusalCarriesTheDevicesReason)
{
    // An OK reply returns without throwing.
    kelvara::requireOk(kelvara::testing::parseJsonOrThrow(R"({"type":"OK"})"), "REGISTER");
    const auto [kind, message] = failure([] {
        kelvara::requireOk(
            kelvara::testing::parseJsonOrThrow(R"({"type":"NOK","message":"Pacient neexistuje","code":"3"})"),
            "UPDATEPATIENT");
    });
    EXPECT_EQ(kind, ErrorKind::DeviceRefused);
    // The message is "The device refused " + request name + ": " + the reply's message; code is
    // not shown.
    EXPECT_EQ(message, "The device refused UPDATEPATIENT: Pacient neexistuje");
    // A missing type, any type other than OK or NOK, and a non-string type are all BadReply, not
    // DeviceRefused.
    for (const char *reply : { "{}", R"({"type":"PATIENTHASH"})", R"({"type":7})" }) {
        EXPECT_EQ(failure([&] { kelvara::requireOk(kelvara::testing::parseJsonOrThrow(reply), "REGISTER"); }).first,
            ErrorKind::BadReply)
            << reply;
    }
}

TEST(PatientHash, StateAndPause)
{
    struct Case {
        const char *reply;
        DeviceState state;
        double until;
    } cases[] = {
        { R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})", DeviceState::Normal,
            0 },
        { R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"break","until":"0"})",
            DeviceState::Break, 0 },
        { R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"break","until":"44000.5"})",
            DeviceState::Break, 44000.5 },
        { R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"off"})", DeviceState::Off, 0 },
    };
    for (const auto &c : cases) {
        const auto answer = kelvara::readPatientHash(kelvara::testing::parseJsonOrThrow(c.reply));
        EXPECT_EQ(answer.hash, "D41D8CD98F00B204E9800998ECF8427E");
        EXPECT_EQ(answer.status.state, c.state) << c.reply;
        EXPECT_EQ(answer.status.until, c.until) << c.reply;
    }
}

TEST(PatientHash, FaultyAnswers)
{
    struct Case {
        const char *reply;
        ErrorKind kind;
    } cases[] = {
        { R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})", ErrorKind::DeviceRefused },
        { "{}", ErrorKind::BadReply },
        { R"({"type":"PATIENTHASH","state":"normal"})", ErrorKind::BadReply },
        { R"({"type":"PATIENTHASH","hash":"X"})", ErrorKind::BadReply },
        { R"({"type":"PATIENTHASH","hash":"X","state":"sleeping"})", ErrorKind::BadReply },
        { R"({"type":"PATIENTHASH","hash":"X","state":"break","until":"soon"})", ErrorKind::BadReply },
        { R"({"type":"PATIENTHASH","hash":7,"state":"normal"})", ErrorKind::BadReply },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failure([&] { kelvara::readPatientHash(kelvara::testing::parseJsonOrThrow(c.reply)); }).first, c.kind)
            << c.reply;
    }
}

TEST(PatientList, ReadsEveryPatientInOrder)
{
    // firstName, lastName and queueID end up in jmeno, prijmeni and frontaId, and state "Cleared"
    // gives spOdbaven. The second patient has no names and is still read.
    const auto patients
        = kelvara::readPatientList(kelvara::testing::parseJsonOrThrow(R"({"type":"PATIENTLIST","patients":[
        {"id":1,"arrival":"14/12/2020_09:42:00","departure":"30/12/1899_00:00:00","firstName":"Jan",
         "lastName":"Nov?k","queueID":0,"state":"InQueue","cardInfo":"Insurance"},
        {"id":2,"arrival":"14/12/2020_09:43:00","departure":"30/12/1899_00:00:00","queueID":3,"state":"Cleared",
         "cardInfo":"None"}]})"));
    ASSERT_EQ(patients.size(), 2u);
    EXPECT_EQ(patients[0].jmeno, "Jan");
    EXPECT_EQ(patients[0].prijmeni, "Nov?k");
    EXPECT_EQ(patients[1].id, 2);
    EXPECT_EQ(patients[1].frontaId, 3);
    EXPECT_EQ(patients[1].stav, kelvara::PatientState::spOdbaven);
    EXPECT_TRUE(kelvara::readPatientList(kelvara::testing::parseJsonOrThrow(R"({"type":"PATIENTLIST","patients":[]})"))
                    .empty());

    // A missing patients field, an object instead of an array, a non-object element and a string
    // id are each BadReply for the whole list.
    for (const char *reply : { R"({"type":"PATIENTLIST"})", R"({"type":"PATIENTLIST","patients":{}})",
             R"({"type":"PATIENTLIST","patients":[1]})", R"({"type":"PATIENTLIST","patients":[{"id":"1"}]})" }) {
        EXPECT_EQ(failure([&] { kelvara::readPatientList(kelvara::testing::parseJsonOrThrow(reply)); }).first,
            ErrorKind::BadReply)
            << reply;
    }
}

TEST(Notification, StateAndPatient)
{
    // A STATE notification gives Kind::State with its status, and an UPDATEPATIENT gives
    // Kind::Patient with the patient read as in a list.
    const auto state = kelvara::readNotification(
        kelvara::testing::parseJsonOrThrow(R"({"type":"STATE","state":"break","until":"0"})"));
    EXPECT_EQ(state.kind, kelvara::Notification::Kind::State);
    EXPECT_EQ(state.status.state, DeviceState::Break);

    const auto patient = kelvara::readNotification(kelvara::testing::parseJsonOrThrow(
        "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"firstName\":\"\xC5\xA0\xC3\xA1rka\"}}"));
    EXPECT_EQ(patient.kind, kelvara::Notification::Kind::Patient);
    EXPECT_EQ(patient.patient.id, 2);
    EXPECT_EQ(patient.patient.jmeno, "\xC5\xA0\xC3\xA1rka");

    // An unknown type is Kind::Other, not an error, while a known type that lacks its patient or
    // has a numeric state is BadReply.
    EXPECT_EQ(kelvara::readNotification(kelvara::testing::parseJsonOrThrow(R"({"type":"HELLO"})")).kind,
        kelvara::Notification::Kind::Other);
    EXPECT_EQ(failure([] {
        kelvara::readNotification(kelvara::testing::parseJsonOrThrow(R"({"type":"UPDATEPATIENT"})"));
    }).first,
        ErrorKind::BadReply);
    EXPECT_EQ(failure([] {
        kelvara::readNotification(kelvara::testing::parseJsonOrThrow(R"({"type":"STATE","state":5})"));
    }).first,
        ErrorKind::BadReply);
}

} // namespace
