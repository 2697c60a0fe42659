/*
 * Checks the exact compact text of both notification messages.
 */
#include "NotificationMessages.h"
#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NotificationMessages, StateCarriesUntilOnlyInTheBreak)
{
    // The last two cases show that until is added only for the exact text "break", and not for
    // another letter case or a trailing space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "normal", R"({"type":"STATE","state":"normal"})" },
        { "off", R"({"type":"STATE","state":"off"})" },
        { "break", R"({"type":"STATE","state":"break","until":"0"})" },
        { "Break", R"({"type":"STATE","state":"Break"})" },
        { "break ", R"({"type":"STATE","state":"break "})" },
    };
    for (const auto &[state, text] : cases) {
        EXPECT_EQ(toCompactText(StateMessage(state)), text) << state;
    }
}

TEST(NotificationMessages, PatientUpdateWrapsThePatientObject)
{
    JsonValue patient = JsonValue::object();
    patient.add("id", JsonValue::number(std::int64_t{ 2 }))
        .add("firstName", JsonValue::string("Jiří"))
        .add("queueID", JsonValue::number(std::int64_t{ -1 }));
    // The patient is nested unchanged, keeping its member order and its UTF-8 name.
    EXPECT_EQ(toCompactText(PatientUpdateMessage(patient)),
        R"({"type":"UPDATEPATIENT","patient":{"id":2,"firstName":"Jiří","queueID":-1}})");
}

} // namespace
