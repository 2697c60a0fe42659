// The client's reading and writing of patients against the device's own record.

#include "PatientJson.h"
#include "kelvara/ClientError.h"
#include "patients/Pacient.h"
#include "patients/PatientDateTime.h"
#include "patients/PatientTypes.h"

#include <gtest/gtest.h>

#include <string>

// The device under test; the library's own types are those of namespace kelvara.
using namespace kelvara::sim;
using kelvara::JsonValue;

namespace {

using kelvara::CardKind;
using kelvara::PatientState;

// A device record with every field set away from its default: titles before and after the name,
// non-ASCII names, quotes in duvod, and state and card ordinals other than 0. A field that is lost
// or mixed up on the way then shows.
TPacient devicePatient()
{
    TPacient patient;
    patient.id = 7;
    // Registration and check-out get different times, so swapping the two would fail the
    // comparison.
    patient.registrace = encodeDateTime(DateTimeParts{ 2021, 3, 4, 7, 8, 9, 0 });
    patient.odbaveni = encodeDateTime(DateTimeParts{ 2021, 3, 4, 10, 11, 12, 0 });
    patient.titulPred = "MUDr.";
    patient.jmeno = "Šárka";
    patient.prijmeni = "Černá";
    patient.titulZa = "Ph.D.";
    patient.rc = "8551011234";
    patient.zp = "111";
    patient.duvod = "kontrola \"po\" operaci";
    patient.frontaId = 3;
    patient.jazyk = "cs";
    patient.stav = TStavPacient::spNavrat;
    patient.karta = TKartaPacient::kpJina;
    return patient;
}

// Every field of the client's patient against the device's text form of it.
void expectSame(const kelvara::Patient &client, const TPacient &device)
{
    EXPECT_EQ(client.id, device.id);
    // Times are compared with the device's text form of them, because the client holds them as
    // that text.
    EXPECT_EQ(client.registrace, device.getValueStr(TPacientItem::piRegistrace));
    EXPECT_EQ(client.odbaveni, device.getValueStr(TPacientItem::piOdbaveni));
    EXPECT_EQ(client.titulPred, device.titulPred);
    EXPECT_EQ(client.jmeno, device.jmeno);
    EXPECT_EQ(client.prijmeni, device.prijmeni);
    EXPECT_EQ(client.titulZa, device.titulZa);
    EXPECT_EQ(client.rc, device.rc);
    EXPECT_EQ(client.zp, device.zp);
    EXPECT_EQ(client.duvod, device.duvod);
    EXPECT_EQ(client.frontaId, device.frontaId);
    // The two enums are distinct types, so they are compared by ordinal.
    EXPECT_EQ(static_cast<int>(client.stav), static_cast<int>(device.stav));
    EXPECT_EQ(client.jazyk, device.jazyk);
    EXPECT_EQ(static_cast<int>(client.karta), static_cast<int>(device.karta));
}

TEST(PatientJson, ReadsWhatTheDeviceWrites)
{
    const TPacient device = devicePatient();
    expectSame(kelvara::patientFromJson(device.SavetoJSON({})), device);
    // The device leaves empty texts out; they read as empty.
    expectSame(kelvara::patientFromJson(TPacient().SavetoJSON({})), TPacient());
}

TEST(PatientJson, TheDeviceTakesEveryFieldTheClientWrites)
{
    const TPacient source = devicePatient();
    const kelvara::Patient client = kelvara::patientFromJson(source.SavetoJSON({}));
    TPacient device;
    device.LoadFromJSON(kelvara::patientToJson(client));
    // Equal hash texts after the trip from a device, through the client's record and back into a
    // device show that the trip changed nothing the hash text covers.
    EXPECT_EQ(device.toHashText(), source.toHashText());

    // Empty texts are sent, so that an update can empty a field.
    kelvara::Patient emptied = client;
    emptied.titulPred.clear();
    // The device still holds MUDr. from the load above, so only an empty string sent for titulPred
    // can clear it.
    device.LoadFromJSON(kelvara::patientToJson(emptied));
    EXPECT_EQ(device.titulPred, "");
}

TEST(PatientJson, StateAndCardOrdinalsAreTheDevices)
{
    // Each state ordinal from 0 to spNavrat must carry the device's name and survive the device's
    // JSON unchanged; the card loop below does the same up to kpPoj.
    for (int i = 0; i <= static_cast<int>(TStavPacient::spNavrat); ++i) {
        EXPECT_EQ(kelvara::patientStateName(static_cast<PatientState>(i)), TStavPacientToString(TStavPacient(i)));
        TPacient device;
        device.stav = TStavPacient(i);
        EXPECT_EQ(static_cast<int>(kelvara::patientFromJson(device.SavetoJSON({})).stav), i);
    }
    for (int i = 0; i <= static_cast<int>(TKartaPacient::kpPoj); ++i) {
        EXPECT_EQ(kelvara::cardKindName(static_cast<CardKind>(i)), TKartaPacientToString(TKartaPacient(i)));
        TPacient device;
        device.karta = TKartaPacient(i);
        EXPECT_EQ(static_cast<int>(kelvara::patientFromJson(device.SavetoJSON({})).karta), i);
    }
}

TEST(PatientJson, UnknownMembersAndNamesAreTakenAsTheDeviceTakesThem)
{
    JsonValue object = JsonValue::object();
    object.add("id", JsonValue::number(4));
    object.add("photo", JsonValue::string("..."));
    // The state arrives by its text name and must read as spFronta; the unknown card text Gold
    // falls back to kpNeni, and the unknown photo member causes no fault.
    object.add("state", JsonValue::string("inqueue"));
    object.add("cardInfo", JsonValue::string("Gold"));
    object.add("firstName", JsonValue::string("A"));
    object.add("firstName", JsonValue::string("B"));
    const kelvara::Patient patient = kelvara::patientFromJson(object);
    EXPECT_EQ(patient.id, 4);
    EXPECT_EQ(patient.stav, PatientState::spFronta);
    EXPECT_EQ(patient.karta, CardKind::kpNeni);
    EXPECT_EQ(patient.jmeno, "B") << "a repeated member ends with its last value";
}

TEST(PatientJson, WrongKindsAreFaultyReplies)
{
    const auto withMember
        = [](const char *key, JsonValue value) { return std::move(JsonValue::object().add(key, std::move(value))); };
    // Each of these must be refused: an id given as text, an id with a fraction, an id one past
    // the largest 32-bit unsigned value, a null queue id, a number where text or a state name
    // belongs, and an array where an object must be.
    const JsonValue faulty[] = {
        withMember("id", JsonValue::string("4")),
        withMember("id", JsonValue::number("4.5")),
        withMember("id", JsonValue::number("4294967296")),
        withMember("queueID", JsonValue::null()),
        withMember("firstName", JsonValue::number(4)),
        withMember("state", JsonValue::number(1)),
        JsonValue::array(),
    };
    for (const auto &object : faulty) {
        try {
            kelvara::patientFromJson(object);
            // Reached only when patientFromJson returned instead of throwing.
            ADD_FAILURE() << "taken";
        } catch (const kelvara::ClientError &e) {
            EXPECT_EQ(e.kind(), kelvara::ErrorKind::BadReply);
        }
    }
}

} // namespace
