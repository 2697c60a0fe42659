/*
 * Tests reading a patient from a JSON object and writing it back. Each reading case starts from a
 * patient in state Added and calls LoadFromJSON. It checks the returned item set or the thrown
 * message, then the patient's whole JSON, so a failing case also shows which members were set
 * before the failure. Writing cases pick items and check the key order and that empty texts are
 * left out. A round trip shows what the text form of dates loses.
 */
#include "common/JsonWriter.h"
#include "patients/Pacient.h"
#include "patients/tests/PatientTestData.h"
#include "testsupport/ParseJson.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace kelvara::sim {

namespace {

using enum TPacientItem;

// janNovak() with state Added, so that resetting the state to InQueue shows.
TPacient startingPatient()
{
    auto patient = janNovak();
    patient.stav = TStavPacient::spPridan;
    return patient;
}

// The whole JSON of startingPatient() as SavetoJSON({}) writes it; cases that change nothing
// expect exactly this text, and startingWith edits it for the rest.
const std::string kStartingJson = R"({"id":2,"arrival":"14/12/2020_09:42:00","departure":"30/12/1899_00:00:00",)"
                                  R"("firstName":"Jan","lastName":"Novák","queueID":1,"state":"Added",)"
                                  R"("cardInfo":"Insurance"})";

// A set error selects the failing path; items is compared only when error is unset.
struct ReadCase {
    const char *name;
    std::string input;
    TPacientItemSet items; // the returned set when reading succeeds
    std::optional<std::string> error; // set when reading fails: the message, or "" for any message
    std::string after; // the patient's full JSON afterwards
};

// Lets GoogleTest show a failing case as its input text alone.
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.input;
}

class PatientJsonReading : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(PatientJsonReading, SetsTheNamedFieldsInOrder)
{
    const auto &c = GetParam();
    auto patient = startingPatient();
    const auto input = testing::parseJsonOrThrow(c.input);
    if (c.error) {
        try {
            patient.LoadFromJSON(input);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error &error) {
            // An empty expected message accepts any message, but the message itself must never be
            // empty.
            if (!c.error->empty()) {
                EXPECT_EQ(error.what(), *c.error);
            }
            EXPECT_STRNE(error.what(), "");
        }
    } else {
        EXPECT_EQ(patient.LoadFromJSON(input).mask(), c.items.mask());
    }
    // Checked on both paths: after a failure, members read before the bad one stay applied. For
    // example, UnknownKeyAfterValidKeys keeps the new first name but not the last name that
    // follows the unknown key.
    EXPECT_EQ(toCompactText(patient.SavetoJSON({})), c.after);
}

// startingJson with one or two pieces replaced.
std::string startingWith(
    const std::string &from, const std::string &to, const std::string &from2 = {}, const std::string &to2 = {})
{
    auto text = kStartingJson;
    // Each piece must occur in kStartingJson, and only its first occurrence is replaced.
    text.replace(text.find(from), from.size(), to);
    // An empty from2 skips the second replacement, so one-piece calls leave to2 unused.
    if (!from2.empty()) {
        text.replace(text.find(from2), from2.size(), to2);
    }
    return text;
}

// Passing cases show keys may come in any order, the full 32-bit range is taken, and quotes and
// backslashes round-trip. An empty text clears a field so its key disappears, and an empty date
// reads as the epoch. An unknown or differently cased state or card becomes InQueue or None.
// Failing cases show keys match exactly (zp is not kzp). Ids and queue ids must be whole-number
// literals within 32 bits, with no fraction or exponent. Texts must be strings, not null, and
// dates must be day-first with a full time and a real calendar date.
INSTANTIATE_TEST_SUITE_P(Cases, PatientJsonReading,
    ::testing::Values(ReadCase{ "Empty", "{}", {}, {}, kStartingJson },
        ReadCase{ "IdAndFirstName", R"({"id":5,"firstName":"Eva"})", { piId, piJmeno }, {},
            startingWith(R"("id":2,)", R"("id":5,)", R"("Jan")", R"("Eva")") },
        ReadCase{ "EveryKey",
            R"({"cardInfo":"Different","state":"Cleared","lang":"cs","queueID":-2147483648,"visitReason":"x\\y",)"
            R"("kzp":"111","rc":"855101","titleSuf":"CSc.","lastName":"Bílá","firstName":"Eva","title":"Ing.",)"
            R"("departure":"05/01/2021_10:00:01","arrival":"05/01/2021_08:00:00","id":2147483647})",
            { piId, piRegistrace, piOdbaveni, piTitulPred, piJmeno, piPrijmeni, piTitulZa, piRc, piZp, piDuvod,
                piFrontaId, piJazyk, piStav, piKarta },
            {},
            R"({"id":2147483647,"arrival":"05/01/2021_08:00:00","departure":"05/01/2021_10:00:01","title":"Ing.",)"
            R"("firstName":"Eva","lastName":"Bílá","titleSuf":"CSc.","rc":"855101","kzp":"111",)"
            R"("visitReason":"x\\y","queueID":-2147483648,"lang":"cs","state":"Cleared","cardInfo":"Different"})" },
        ReadCase{
            "EmptyTextClears", R"({"lastName":""})", { piPrijmeni }, {}, startingWith(R"("lastName":"Novák",)", "") },
        ReadCase{ "EmptyArrivalIsZero", R"({"arrival":""})", { piRegistrace }, {},
            startingWith("14/12/2020_09:42:00", "30/12/1899_00:00:00") },
        ReadCase{ "UnknownStateIsInQueue", R"({"state":"Bogus"})", { piStav }, {},
            startingWith(R"("Added")", R"("InQueue")") },
        ReadCase{ "StateIsCaseSensitive", R"({"state":"added"})", { piStav }, {},
            startingWith(R"("Added")", R"("InQueue")") },
        ReadCase{ "UnknownCardIsNone", R"({"cardInfo":"insurance"})", { piKarta }, {},
            startingWith(R"("Insurance")", R"("None")") },
        ReadCase{ "UnknownKeyAfterValidKeys", R"({"firstName":"Eva","bogus":1,"lastName":"X"})", {},
            std::string("unknown member \"bogus\""), startingWith(R"("Jan")", R"("Eva")") },
        ReadCase{ "EmptyKey", R"({"":"Eva"})", {}, std::string("unknown member \"\""), kStartingJson },
        ReadCase{ "KeyIsCaseSensitive", R"({"ID":5})", {}, std::string("unknown member \"ID\""), kStartingJson },
        ReadCase{ "FieldNameIsNoKey", R"({"zp":"111"})", {}, std::string("unknown member \"zp\""), kStartingJson },
        ReadCase{ "IdAsString", R"({"firstName":"Eva","id":"5","lastName":"X"})", {}, std::string(),
            startingWith(R"("Jan")", R"("Eva")") },
        ReadCase{ "IdWithFraction", R"({"id":5.0})", {}, std::string(), kStartingJson },
        ReadCase{ "IdWithExponent", R"({"id":5e0})", {}, std::string(), kStartingJson },
        ReadCase{ "IdBeyond32Bits", R"({"id":2147483648})", {},
            std::string("\"id\" must be a whole number from -2147483648 to 2147483647"), kStartingJson },
        ReadCase{ "QueueBelow32Bits", R"({"queueID":-2147483649})", {}, std::string(), kStartingJson },
        ReadCase{ "QueueAsString", R"({"queueID":"1"})", {},
            std::string("\"queueID\" must be a whole number from -2147483648 to 2147483647"), kStartingJson },
        ReadCase{ "QueueNull", R"({"queueID":null})", {}, std::string(), kStartingJson },
        ReadCase{ "IdTrue", R"({"id":true})", {}, std::string(), kStartingJson },
        ReadCase{
            "TextAsNumber", R"({"firstName":5})", {}, std::string("\"firstName\" must be a text"), kStartingJson },
        ReadCase{ "TextNull", R"({"lastName":null})", {}, std::string(), kStartingJson },
        ReadCase{ "StateAsArray", R"({"state":["Added"]})", {}, std::string(), kStartingJson },
        ReadCase{ "DateYearFirst", R"({"lastName":"X","arrival":"2020-12-14 09:42:05"})", {}, std::string(),
            startingWith(R"("Novák")", R"("X")") },
        ReadCase{ "DateImpossibleDay", R"({"departure":"30/02/2020_00:00:00"})", {},
            std::string("\"30/02/2020_00:00:00\" is not a date and time (dd/mm/yyyy_hh:nn:ss)"), kStartingJson },
        ReadCase{ "DateHour24", R"({"departure":"01/01/2020_24:00:00"})", {}, std::string(), kStartingJson },
        ReadCase{ "DateShort", R"({"arrival":"14/12/2020"})", {}, std::string(), kStartingJson },
        ReadCase{ "DateAsNumber", R"({"arrival":44179})", {}, std::string(), kStartingJson }),
    [](const auto &info) { return std::string(info.param.name); });

// Members are set in document order: of an object built with a name twice (a parsed one never has
// that), the last one stays.
TEST(PatientJson, MembersAreSetInDocumentOrder)
{
    auto patient = startingPatient();
    JsonValue object = JsonValue::object();
    object.add("firstName", JsonValue::string("A"))
        .add("lastName", JsonValue::string("X"))
        .add("firstName", JsonValue::string("B"));
    // The returned set holds each item once, although firstName was applied twice.
    EXPECT_EQ(patient.LoadFromJSON(object).mask(), (TPacientItemSet{ piJmeno, piPrijmeni }).mask());
    EXPECT_EQ(toCompactText(patient.SavetoJSON({})),
        startingWith(R"("firstName":"Jan","lastName":"Novák")", R"("firstName":"B","lastName":"X")"));
}

// The operator's side (files, the control API, scenarios) refuses a state or card that names no
// value, where a client's UPDATEPATIENT takes the protocol's default.
TEST(PatientJson, TheOperatorsSideRefusesUnknownValues)
{
    const struct {
        const char *input;
        const char *error;
    } cases[] = {
        { R"({"state":"Waiting"})",
            R"("state" must be one of InQueue, Deleted, Added, Cleared, Returned, not "Waiting")" },
        { R"({"state":"added"})", R"("state" must be one of InQueue, Deleted, Added, Cleared, Returned, not "added")" },
        { R"({"cardInfo":"insurance"})", R"("cardInfo" must be one of None, Different, Insurance, not "insurance")" },
    };
    for (const auto &c : cases) {
        auto patient = startingPatient();
        try {
            // Under UnknownValues::Refuse the message lists the accepted names in order and quotes
            // the rejected text with its case.
            patient.LoadFromJSON(testing::parseJsonOrThrow(c.input), UnknownValues::Refuse);
            ADD_FAILURE() << "taken: " << c.input;
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        EXPECT_NO_THROW(patient.LoadFromJSON(testing::parseJsonOrThrow(c.input))) << "the wire takes the default";
    }
    // Known names pass under Refuse and are stored; Returned becomes spNavrat.
    auto patient = startingPatient();
    EXPECT_NO_THROW(patient.LoadFromJSON(
        testing::parseJsonOrThrow(R"({"state":"Returned","cardInfo":"None"})"), UnknownValues::Refuse));
    EXPECT_EQ(patient.stav, TStavPacient::spNavrat);
}

TEST(PatientJsonReading, NonObjectFails)
{
    TPacient patient;
    // A top-level array, null, string or number is refused, although each parses as JSON.
    for (const auto *text : { "[]", "null", R"("id")", "5" }) {
        EXPECT_THROW(patient.LoadFromJSON(testing::parseJsonOrThrow(text)), std::runtime_error) << text;
    }
}

struct WriteCase {
    const char *name;
    TPacient patient;
    TPacientItemSet items;
    std::string json;
};

class PatientJsonWriting : public ::testing::TestWithParam<WriteCase>
{
};

// An empty item set writes every field; a non-empty one writes only those items, in the fixed key
// order either way.
TEST_P(PatientJsonWriting, WritesChosenItemsInKeyOrder)
{
    const auto &c = GetParam();
    EXPECT_EQ(toCompactText(c.patient.SavetoJSON(c.items)), c.json);
}

// A default patient with only the first name set, used to show an empty text is left out even when
// chosen.
TPacient named(const std::string &firstName)
{
    TPacient patient;
    patient.jmeno = firstName;
    return patient;
}

// NewRecord shows the defaults: id and queueID -1, both dates at the epoch, and no key for an
// empty text. OnlyEmptyFirstName and OnlyNone give an empty object. SelectionKeepsKeyOrder names
// the items out of order yet gets id, kzp, queueID, cardInfo. Quotes inside a text are written
// escaped.
INSTANTIATE_TEST_SUITE_P(Cases, PatientJsonWriting,
    ::testing::Values(WriteCase{ "NewRecord", TPacient(), {},
                          R"({"id":-1,"arrival":"30/12/1899_00:00:00","departure":"30/12/1899_00:00:00","queueID":-1,)"
                          R"("state":"InQueue","cardInfo":"None"})" },
        WriteCase{ "WorkedExample", janNovak(), {},
            R"({"id":2,"arrival":"14/12/2020_09:42:00","departure":"30/12/1899_00:00:00","firstName":"Jan",)"
            R"("lastName":"Novák","queueID":1,"state":"InQueue","cardInfo":"Insurance"})" },
        WriteCase{ "EveryField", everyFieldSet(), {},
            R"({"id":7,"arrival":"04/03/2021_07:08:09","departure":"04/03/2021_10:11:12","title":"MUDr.",)"
            R"("firstName":"Eva","lastName":"Černá","titleSuf":"Ph.D.","rc":"8551011234","kzp":"111",)"
            R"("visitReason":"kontrola \"po\" operaci","queueID":3,"lang":"cs","state":"Cleared",)"
            R"("cardInfo":"Different"})" },
        WriteCase{ "OnlyEmptyFirstName", named(""), { piJmeno }, "{}" },
        WriteCase{ "OnlyFirstName", named("Eva"), { piJmeno }, R"({"firstName":"Eva"})" },
        WriteCase{ "OnlyNone", everyFieldSet(), { piNone }, "{}" },
        WriteCase{ "SelectionKeepsKeyOrder", everyFieldSet(), { piKarta, piFrontaId, piZp, piId },
            R"({"id":7,"kzp":"111","queueID":3,"cardInfo":"Different"})" }),
    [](const auto &info) { return std::string(info.param.name); });

// Dates are written to whole seconds, so the source's arrival, which carries a fraction of a
// second, comes back different. The hash and debug texts, which show whole seconds, stay equal,
// and the copy's millisecond decodes as 0.
TEST(PatientJson, RoundTripKeepsTheHashTextAndLosesOnlyFractionsOfSeconds)
{
    const auto source = everyFieldSet();
    TPacient copy;
    copy.LoadFromJSON(testing::parseJsonOrThrow(toCompactText(source.SavetoJSON({}))));
    EXPECT_EQ(copy.toHashText(), source.toHashText());
    EXPECT_EQ(copy.toDebugText(","), source.toDebugText(","));
    EXPECT_EQ(decodeDateTime(copy.registrace).millisecond, 0);
    EXPECT_NE(copy.registrace, source.registrace);
}

} // namespace

} // namespace kelvara::sim
