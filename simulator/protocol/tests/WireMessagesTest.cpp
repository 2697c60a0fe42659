/*
 * Checks the exact compact text of each reply and notification the wire helpers build, and that
 * the three operating states round-trip through their texts. Member order is part of the
 * comparison, so a helper that adds the same members in another order fails.
 */
#include "protocol/WireMessages.h"
#include "common/JsonWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

JsonValue samplePatient()
{
    JsonValue patient = JsonValue::object();
    // A non-ASCII name and a negative queue id show that the compact text keeps UTF-8 as is and
    // writes signed numbers.
    patient.add("id", JsonValue::number(std::int64_t{ 2 }))
        .add("firstName", JsonValue::string("Jiří"))
        .add("queueID", JsonValue::number(std::int64_t{ -1 }));
    return patient;
}

// Every message the device sends, as its compact text.
TEST(WireMessages, EachMessageHasItsMembersInOrder)
{
    // Each refusal shown carries code "3" and differs only in its message; only the break state
    // adds "until":"0", and no state gives an empty state text.
    const std::vector<std::pair<JsonValue, std::string>> cases = {
        { okReply(), R"({"type":"OK"})" },
        { refusal(kInvalidRequest), R"({"type":"NOK","message":"Neplatny pozadavek","code":"3"})" },
        { refusal(kClientNotRegistered), R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})" },
        { refusal(kUnsupportedOnSimulator), R"({"type":"NOK","message":"Nepodporovane na simulatoru","code":"3"})" },
        { refusal(kPatientDoesNotExist), R"({"type":"NOK","message":"Pacient neexistuje","code":"3"})" },
        { stateMessage(OperatingState::Normal), R"({"type":"STATE","state":"normal"})" },
        { stateMessage(OperatingState::Off), R"({"type":"STATE","state":"off"})" },
        { stateMessage(OperatingState::Break), R"({"type":"STATE","state":"break","until":"0"})" },
        { stateMessage(std::nullopt), R"({"type":"STATE","state":""})" },
        { patientHashReply("D41D8CD98F00B204E9800998ECF8427E", OperatingState::Normal),
            R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})" },
        { patientHashReply("AB", OperatingState::Break),
            R"({"type":"PATIENTHASH","hash":"AB","state":"break","until":"0"})" },
        { patientUpdateMessage(samplePatient()),
            R"({"type":"UPDATEPATIENT","patient":{"id":2,"firstName":"Jiří","queueID":-1}})" },
        { discoverResponse("10.0.0.7", "ABCDEFGHIJ"),
            R"({"type":"DISCOVER_RESPONSE","ip":"10.0.0.7","mac":"ABCDEFGHIJ"})" },
        { discoverResponse("", "ABCDEFGHIJ"), R"({"type":"DISCOVER_RESPONSE","ip":"","mac":"ABCDEFGHIJ"})" },
    };
    for (const auto &[message, text] : cases) {
        EXPECT_EQ(toCompactText(message), text);
    }
    // The patients array is passed as ready text and spliced in unchanged.
    EXPECT_EQ(patientListText("[]"), R"({"type":"PATIENTLIST","patients":[]})");
    EXPECT_EQ(patientListText(R"([{"id":2},{"id":3}])"), R"({"type":"PATIENTLIST","patients":[{"id":2},{"id":3}]})");
}

} // namespace

// The three wire texts, and nothing else, name a state.
TEST(OperatingStateText, EachStateHasOneTextAndOtherTextsNone)
{
    // Feeding each state's text back must give the same state, so no two states share a text.
    for (const OperatingState state : kOperatingStates) {
        EXPECT_EQ(stateFromText(stateText(state)), state) << stateText(state);
    }
    EXPECT_EQ(stateText(OperatingState::Normal), "normal");
    EXPECT_EQ(stateText(OperatingState::Break), "break");
    EXPECT_EQ(stateText(OperatingState::Off), "off");
    // Matching is exact: case, a trailing space, the empty text and unknown words all give no
    // state.
    for (const char *text : { "", "Break", "NORMAL", "off ", "paused" }) {
        EXPECT_FALSE(stateFromText(text)) << text;
    }
}

} // namespace kelvara::sim
