/*
 * Tests reading scenario files. readScenario parses JSON text into a Scenario of typed steps or
 * throws ScenarioError, parseScenarioDuration turns a JSON value into milliseconds, and
 * loadScenario takes a stock scenario's name or a file path. The refusal helper turns a parse into
 * its error text, so each bad input in a table can be matched against a fragment of its message.
 * Other tests check which fields each kind of step fills, how deep repeats may nest, and that the
 * stock scenarios parse.
 */
#include "scenario/ScenarioFile.h"
#include "common/JsonParser.h"
#include "scenario/StockScenarios.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Returns the error text, or "accepted" when the text parses, so callers compare one string either
// way. Any exception other than ScenarioError propagates and fails the test.
std::string refusal(const std::string &text)
{
    try {
        readScenario(text, "s.json");
    } catch (const ScenarioError &error) {
        return error.what();
    }
    return "accepted";
}

// A bad file is refused before anything runs, with the faulty step's place and the reason.
TEST(ScenarioFile, BadFilesAreRefusedWithTheStepAndTheReason)
{
    // Each pair is input text and a fragment its message must contain; fragments stop where the
    // wording stops mattering. Truncated JSON only has to carry the source prefix. The cases show
    // that durations lie from 0 to a week, that count must be a whole number (2.0 fails), that
    // nested steps are labelled with dotted paths such as 2.2, and that a misspelt member is named
    // with the members its action takes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { R"({"steps":[)", "s.json: " },
        { R"([1,2])", "s.json: not a scenario: expected an object" },
        { R"({"name":"x"})", "s.json: missing member \"steps\"" },
        { R"({"name":"x","steps":[{"do":"mark","text":"a"}],"name":"y"})", "s.json: repeated member \"name\"" },
        { R"({"steps":[{"do":"mark","text":"a"},{"do":"addPatient","patient":{"state":"Added","state":"x"}}]})",
            "s.json: repeated member \"state\" in /steps/1/patient" },
        { R"({"steps":[]})", "s.json: \"steps\" must be an array of at least one step" },
        { R"({"steps":[{"do":"mark","text":"a"}],"speed":2})", "s.json: unknown member \"speed\"" },
        { R"({"duration":"soon","steps":[{"do":"mark","text":"a"}]})",
            "s.json: \"duration\": \"soon\" is not a duration" },
        { R"({"steps":[{"do":"mark","text":"a"},7]})", "s.json: step 2: not an object" },
        { R"({"steps":[{"at":"1s"}]})", "s.json: step 1: no \"do\"" },
        // A misspelt member is named, also when it is the one that says what the step does.
        { R"({"steps":[{"at":"1s","doo":"mark","text":"a"}]})", "s.json: step 1: unknown member \"doo\"" },
        { R"({"steps":[{"do":"mark","txt":"a"}]})", "s.json: step 1: unknown member \"txt\" (\"mark\" takes text)" },
        { R"({"steps":[{"do":"start","aftr":"1s"}]})",
            "s.json: step 1: unknown member \"aftr\" (\"start\" takes no members of its own)" },
        { R"({"steps":[{"do":"explode"}]})", "s.json: step 1: unknown action \"explode\"" },
        { R"({"steps":[{"do":"mark"}]})", "s.json: step 1: \"mark\" needs \"text\"" },
        { R"({"steps":[{"do":"mark","text":"a","colour":"red"}]})",
            "s.json: step 1: unknown member \"colour\" (\"mark\" takes text)" },
        { R"({"steps":[{"do":"start","at":"1s","after":"2s"}]})", "step 1: a step runs \"at\" a time or \"after\"" },
        { R"({"steps":[{"do":"start","at":"1x"}]})", "step 1: \"at\": \"1x\" is not a duration" },
        { R"({"steps":[{"do":"start","at":-5}]})", "step 1: \"at\": a duration is from 0 to a week" },
        { R"({"steps":[{"do":"start","at":"8d"}]})", "step 1: \"at\": \"8d\" is not a duration" },
        { R"({"steps":[{"do":"start","every":"1s"}]})", "step 1: an \"every\" step needs either \"count\" or \"end\"" },
        { R"({"steps":[{"do":"start","every":"0s","count":2}]})", "step 1: \"every\" must be longer than 0" },
        { R"({"steps":[{"do":"start","every":"1s","count":0}]})", "step 1: \"count\" must be a whole number from 1" },
        { R"({"steps":[{"do":"start","count":3}]})", "step 1: \"count\" belongs to" },
        { R"({"steps":[{"do":"start","end":"3s"}]})", "step 1: \"end\" ends an \"every\" step" },
        { R"({"steps":[{"do":"start","on":"reboot"}]})", "step 1: unknown event \"reboot\"" },
        { R"({"steps":[{"do":"start","on":"request","request":"PONG"}]})", "step 1: unknown request type \"PONG\"" },
        { R"({"steps":[{"do":"start","request":"PING"}]})", "step 1: \"request\" names the request type" },
        { R"({"steps":[{"do":"mark","text":"a","at":"5s"},{"do":"mark","text":"b","at":"4s"}]})",
            "step 2: \"at\" goes back in time" },
        { R"({"steps":[{"do":"addPatient","patient":{"id":3}}]})", "step 1: patient: \"id\" is given by the device" },
        { R"({"steps":[{"do":"addPatient","patient":{"queueID":"x"}}]})", "step 1: patient: " },
        { R"({"steps":[{"do":"addPatient","patient":"Jan"}]})", "step 1: \"patient\" must be an object" },
        { R"({"steps":[{"do":"arrivals","perHour":60}]})", "step 1: \"arrivals\" needs \"perHour\" and \"for\"" },
        { R"({"steps":[{"do":"arrivals","perHour":0,"for":"1h"}]})",
            "step 1: \"perHour\" must be a number above 0 and at most 3600" },
        { R"({"steps":[{"do":"start","every":"1s","count":2.0}]})", "step 1: \"count\" must be a whole number from 1" },
        { R"({"steps":[{"do":"updatePatient","state":"Cleared"}]})", "step 1: \"updatePatient\" needs \"patient\"" },
        { R"({"steps":[{"do":"updatePatient","patient":"middle","state":"Cleared"}]})",
            "step 1: \"patient\" must be a patient's id, \"first\" or \"last\"" },
        { R"({"steps":[{"do":"updatePatient","patient":"last"}]})", "step 1: \"updatePatient\" changes nothing" },
        { R"({"steps":[{"do":"updatePatient","patient":1,"state":"Gone"}]})",
            "step 1: \"state\" must be one of InQueue, Deleted, Added, Cleared, Returned, not \"Gone\"" },
        // What updatePatient refuses, addPatient refuses too.
        { R"({"steps":[{"do":"addPatient","patient":{"state":"Gone"}}]})",
            "step 1: patient: \"state\" must be one of InQueue, Deleted, Added, Cleared, Returned, not \"Gone\"" },
        { R"({"steps":[{"do":"addPatient","patient":{"cardInfo":"Gold"}}]})",
            "step 1: patient: \"cardInfo\" must be one of None, Different, Insurance, not \"Gold\"" },
        { R"({"steps":[{"do":"updatePatient","patient":1,"departure":"yesterday"}]})",
            "step 1: \"yesterday\" is not a date and time" },
        { R"({"steps":[{"do":"setState","state":"asleep"}]})", "step 1: \"setState\" needs \"state\"" },
        { R"({"steps":[{"do":"setState","state":"break","until":"0s"}]})", "step 1: \"until\" must be longer than 0" },
        { R"({"steps":[{"do":"restart","newId":"yes"}]})", "step 1: \"newId\" must be true or false" },
        { R"({"steps":[{"do":"addFaults"}]})", "step 1: \"addFaults\" needs \"rules\"" },
        { R"({"steps":[{"do":"addFaults","rules":[{"where":"tcp","what":"explode"}]}]})", "step 1: rules: rule 1: " },
        { R"({"steps":[{"do":"removeFaults","ids":[]}]})", "step 1: \"ids\" must be an array of rule ids" },
        { R"({"steps":[{"do":"repeat","steps":[{"do":"stop"}]}]})",
            "step 1: \"repeat\" needs \"count\" and \"steps\"" },
        { R"({"steps":[{"do":"repeat","count":2,"every":"1s","steps":[{"do":"stop"}]}]})",
            "step 1: a repeat runs its steps in turn" },
        { R"({"steps":[{"do":"mark","text":"a"},{"do":"repeat","count":2,"steps":[{"do":"stop"},{"do":"jump"}]}]})",
            "s.json: step 2.2: unknown action \"jump\"" },
        { R"({"steps":[{"do":"repeat","count":2,"steps":[]}]})", "step 1: \"steps\" must be an array" },
        { R"({"steps":[{"do":"waitForClient","timeout":"0s"}]})", "step 1: \"timeout\" must be longer than 0" },
        { R"({"steps":[{"do":"waitForClient","timeout":"later"}]})", "step 1: \"timeout\": \"later\" is not" },
        { R"({"steps":[{"on":"register","do":"waitForClient"}]})",
            "step 1: \"waitForClient\" holds the steps after it: \"every\" and \"on\" do not apply" },
        { R"({"steps":[{"every":"1s","count":2,"do":"waitForClient"}]})", "step 1: \"waitForClient\" holds" },
        { R"({"steps":[{"do":"waitForClient","text":"x"}]})",
            "step 1: unknown member \"text\" (\"waitForClient\" takes timeout)" },
    };
    // Every message must contain its fragment, start with the source name and a colon, and fit on
    // one line.
    for (const auto &[text, expected] : cases) {
        const std::string message = refusal(text);
        EXPECT_NE(message.find(expected), std::string::npos) << text << "\n gave: " << message;
        // rfind from position 0 checks only the prefix.
        EXPECT_EQ(message.rfind("s.json: ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    }
}

TEST(ScenarioFile, RepeatsNestOnlySoDeep)
{
    // Starts from a plain step and wraps it in kMaxRepeatDepth repeats; that depth is accepted.
    std::string text = R"({"do":"mark","text":"deep"})";
    for (int depth = 0; depth < kMaxRepeatDepth; ++depth) {
        text = R"({"do":"repeat","count":2,"steps":[)" + text + "]}";
    }
    EXPECT_EQ(refusal(R"({"steps":[)" + text + "]}"), "accepted");
    // One more level is refused, naming the innermost repeat's label, one number per level, and
    // the limit.
    text = R"({"do":"repeat","count":2,"steps":[)" + text + "]}";
    // refusal is called a second time only to print the message when the check fails.
    EXPECT_NE(refusal(R"({"steps":[)" + text + "]}").find("step 1.1.1.1.1.1.1.1.1: repeats nest more than 8 deep"),
        std::string::npos)
        << refusal(R"({"steps":[)" + text + "]}");
}

TEST(ScenarioFile, EveryKindOfStepIsRead)
{
    // One file holding each kind of step, to check which fields each member fills.
    const Scenario scenario = readScenario(R"({
        "name": "all", "description": "every kind", "duration": "2h",
        "steps": [
            {"do": "start"},
            {"at": "1.5m", "do": "addPatient", "patient": {"firstName": "Jan", "lastName": "Nov\u00e1k", "queueID": 2}},
            {"after": 250, "do": "addPatient"},
            {"do": "arrivals", "perHour": 60, "for": "1h"},
            {"every": "30s", "count": 4, "do": "updatePatient", "patient": "first", "state": "Cleared", "departure": "now"},
            {"at": "2m", "every": "1m", "end": "10m", "do": "updatePatient", "patient": 7, "queueID": 3},
            {"on": "request", "request": "PING", "after": "1s", "count": 2, "do": "mark", "text": "pinged"},
            {"on": "register", "do": "setState", "state": "break", "until": "30s"},
            {"on": "notificationFailed", "do": "removeFaults"},
            {"do": "restart", "newId": true},
            {"do": "addFaults", "rules": {"id": "d", "where": "tcp", "what": "delay", "delayMs": 100}},
            {"do": "removeFaults", "ids": ["d"]},
            {"do": "repeat", "count": 3, "steps": [{"do": "stop"}, {"after": "1h", "do": "start"}]},
            {"after": "2s", "do": "waitForClient", "timeout": "45s"},
            {"do": "waitForClient"}
        ]})",
        "all.json");
    EXPECT_EQ(scenario.name, "all");
    EXPECT_EQ(scenario.duration, 2h);
    ASSERT_EQ(scenario.steps.size(), 15u);
    const auto &steps = scenario.steps;
    EXPECT_EQ(steps[0].action, StepAction::Start);
    // A step with no timing member is read as After.
    EXPECT_EQ(steps[0].timing, StepTiming::After);
    EXPECT_EQ(steps[1].timing, StepTiming::At);
    // 1.5m is read as 90s.
    EXPECT_EQ(steps[1].at, 90s);
    ASSERT_TRUE(steps[1].patient);
    // The JSON escape is stored as its UTF-8 bytes.
    EXPECT_EQ(steps[1].patient->find("lastName")->text(), "Nov\xC3\xA1k");
    // A bare number is read as milliseconds.
    EXPECT_EQ(steps[2].after, 250ms);
    // addPatient with no patient member leaves it empty.
    EXPECT_FALSE(steps[2].patient) << "generated";
    EXPECT_EQ(steps[3].perHour, 60);
    EXPECT_EQ(steps[3].lasting, 1h);
    EXPECT_EQ(steps[4].timing, StepTiming::Every);
    EXPECT_EQ(steps[4].count, 4u);
    // An every step without at has startsAt false; with at, as in the next step, it is true.
    EXPECT_FALSE(steps[4].startsAt);
    EXPECT_TRUE(steps[4].departureNow);
    // which holds "first" as a kind and a number as an id.
    EXPECT_EQ(steps[4].which.kind, PatientChoice::Kind::First);
    EXPECT_TRUE(steps[5].startsAt);
    EXPECT_EQ(steps[5].end, 10min);
    EXPECT_EQ(steps[5].which.id, 7);
    EXPECT_EQ(steps[6].timing, StepTiming::On);
    EXPECT_EQ(steps[6].event, StepEvent::Request);
    EXPECT_EQ(steps[6].request, "PING");
    EXPECT_EQ(steps[6].after, 1s);
    EXPECT_EQ(steps[7].event, StepEvent::Register);
    EXPECT_EQ(steps[7].state, OperatingState::Break);
    EXPECT_EQ(steps[7].until, 30s);
    EXPECT_EQ(steps[8].event, StepEvent::NotificationFailed);
    // removeFaults without ids leaves the list empty.
    EXPECT_TRUE(steps[8].ruleIds.empty());
    EXPECT_TRUE(steps[9].newId);
    // rules given as one object rather than an array is read as a single rule.
    ASSERT_EQ(steps[10].rules.size(), 1u);
    EXPECT_EQ(steps[10].rules[0].id, "d");
    EXPECT_EQ(steps[11].ruleIds, std::vector<std::string>{ "d" });
    ASSERT_EQ(steps[12].steps.size(), 2u);
    EXPECT_EQ(steps[12].count, 3u);
    // A nested label joins the repeat's step number and the inner step's place: 13.2.
    EXPECT_EQ(steps[12].steps[1].label, "13.2");
    EXPECT_EQ(steps[13].action, StepAction::WaitForClient);
    EXPECT_EQ(steps[13].after, 2s);
    EXPECT_EQ(steps[13].timeout, 45s);
    // waitForClient without a timeout waits one minute.
    EXPECT_EQ(steps[14].timeout, 1min) << "the default";
}

TEST(ScenarioFile, DurationsInEveryUnit)
{
    // Bare numbers are milliseconds. Strings take a number, which may have a fraction, and one of
    // the units ms, s, m or h.
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> cases = {
        { "1500", 1500ms },
        { "\"250ms\"", 250ms },
        { "\"30s\"", 30s },
        { "\"1.5m\"", 90s },
        { "\"2h\"", 2h },
        { "\"0s\"", 0ms },
        { "\"0.25s\"", 250ms },
    };
    for (const auto &[text, expected] : cases) {
        JsonParseError error;
        const auto value = parseJson(text, error);
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(parseScenarioDuration(*value), expected) << text;
    }
    // Refused: a unit alone, a trailing dot, two dots, a space before the unit, a sign, a boolean,
    // and 169h, an hour over a week.
    for (const std::string bad : { "\"s\"", "\"1.s\"", "\"1..5s\"", "\"5 s\"", "\"-5s\"", "true", "\"169h\"" }) {
        JsonParseError error;
        // Each input is valid JSON, so the dereference holds and any throw comes from
        // parseScenarioDuration.
        EXPECT_THROW(parseScenarioDuration(*parseJson(bad, error)), ScenarioError) << bad;
    }
}

TEST(ScenarioFile, StockScenariosAreShippedAndValid)
{
    // Four stock scenarios are shipped. Each must have text by name, load through loadScenario by
    // that same name, carry that name and have a description.
    ASSERT_EQ(stockScenarioNames().size(), 4u);
    for (const std::string &name : stockScenarioNames()) {
        const std::optional<std::string> text = stockScenarioText(name);
        ASSERT_TRUE(text) << name;
        const Scenario scenario = loadScenario(name);
        EXPECT_EQ(scenario.name, name);
        EXPECT_FALSE(scenario.description.empty()) << name;
    }
    // An unknown name gives no text rather than throwing.
    EXPECT_FALSE(stockScenarioText("no-such-scenario"));
}

TEST(ScenarioFile, AFileIsReadOrRefusedByItsName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath(QStringLiteral("mine.json")).toStdString();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // loadScenario reads it.
    std::ofstream(path) << R"({"name":"mine","steps":[{"do":"mark","text":"hello"}]})";
    EXPECT_EQ(loadScenario(path).steps.at(0).text, "hello");
    const std::string missing = folder.filePath(QStringLiteral("missing.json")).toStdString();
    try {
        loadScenario(missing);
        FAIL() << "a missing file was read";
    } catch (const ScenarioError &error) {
        // The message starts with the path and the reason.
        EXPECT_EQ(std::string(error.what()).rfind(missing + ": cannot be read", 0), 0u) << error.what();
    }
    // Binary mode writes the lone 0xE9 byte unchanged. It does not form valid UTF-8, so the load
    // is refused.
    std::ofstream(path, std::ios::binary) << "{\"steps\":[{\"do\":\"mark\",\"text\":\"\xE9\"}]}";
    EXPECT_THROW(loadScenario(path), ScenarioError) << "not UTF-8";
}

} // namespace

} // namespace kelvara::sim
