/*
 * Turns scenario JSON, from a file, from text or from a parsed value, into a Scenario of
 * ScenarioStep values, and refuses anything it cannot use with a ScenarioError. loadScenarioFile
 * reads the bytes, the text overload checks UTF-8 and parses, and the value overload checks the
 * top-level members before handing "steps" to readSteps. For each step, readSteps calls actionOf
 * to vet "do" and the member names, then readTiming, then readAction, which calls readSteps again
 * one level deeper for a repeat. Inside a step the helpers throw StepFault with no place,
 * readSteps prefixes "step <label>: ", and readScenario prefixes the scenario's name, so a message
 * reads as name, step, member and reason.
 */
#include "scenario/ScenarioFile.h"

#include "common/JsonParser.h"
#include "common/JsonReader.h"
#include "common/Utf8.h"
#include "faults/FaultRulesFile.h"
#include "patients/Pacient.h"
#include "patients/PatientDateTime.h"
#include "protocol/MessageType.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// A fault of one member or step; the caller adds the place.
class StepFault : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Quotes the text as it stands; quotes or control characters inside it are not escaped.
std::string inQuotes(const std::string &text)
{
    return "\"" + text + "\"";
}

// Rethrows as a StepFault that names the member, so that "after":"5x" ends up as step 2: "after":
// "5x" is not a duration...
Ms durationOf(const JsonValue &value, const std::string &member)
{
    try {
        return parseScenarioDuration(value);
    } catch (const ScenarioError &error) {
        throw StepFault(inQuotes(member) + ": " + error.what());
    }
}

// Zero passes durationOf but not this; "every", "for", "until" and "timeout" go through here.
// "0.4ms" rounds to 0 ms and is refused.
Ms positiveDuration(const JsonValue &value, const std::string &member)
{
    const Ms duration = durationOf(value, member);
    if (duration <= Ms(0)) {
        throw StepFault(inQuotes(member) + " must be longer than 0");
    }
    return duration;
}

// Members that any step may hold whatever its action; actionOf adds the chosen action's own
// members to these.
const std::set<std::string> kTimingMembers = { "do", "at", "after", "every", "count", "end", "on", "request", "note" };

struct ActionName {
    const char *name;
    StepAction action;
    std::set<std::string> members;
};

// Serves as the parse table, the text for actionList and the reverse lookup of stepActionName; it
// is built on the first call.
const std::vector<ActionName> &actionNames()
{
    static const std::vector<ActionName> kNames = {
        { "addPatient", StepAction::AddPatient, { "patient" } },
        { "arrivals", StepAction::Arrivals, { "perHour", "for" } },
        { "updatePatient", StepAction::UpdatePatient, { "patient", "queueID", "state", "departure" } },
        { "setState", StepAction::SetState, { "state", "until" } },
        { "start", StepAction::Start, {} },
        { "stop", StepAction::Stop, {} },
        { "restart", StepAction::Restart, { "newId" } },
        { "addFaults", StepAction::AddFaults, { "rules" } },
        { "removeFaults", StepAction::RemoveFaults, { "ids" } },
        { "mark", StepAction::Mark, { "text" } },
        { "repeat", StepAction::Repeat, { "steps" } },
        { "waitForClient", StepAction::WaitForClient, { "timeout" } },
    };
    return kNames;
}

// Joins the names in table order, such as "addPatient, arrivals, updatePatient, ...", for error
// messages.
std::string actionList()
{
    std::string list;
    for (const ActionName &name : actionNames()) {
        list += (list.empty() ? "" : ", ") + std::string(name.name);
    }
    return list;
}

// Conflicting members are refused before any value is read, so a step with both "every" and "on"
// names that clash rather than a bad value. "count" is only checked for presence here; readAction
// reads its value.
void readTiming(const JsonValue &object, ScenarioStep &step)
{
    const JsonValue *at = object.find("at");
    const JsonValue *after = object.find("after");
    const JsonValue *every = object.find("every");
    const JsonValue *on = object.find("on");
    const JsonValue *count = object.find("count");
    const JsonValue *end = object.find("end");
    if (every != nullptr && on != nullptr) {
        throw StepFault("a step runs \"every\" an interval or \"on\" an event, not both");
    }
    if (at != nullptr && after != nullptr) {
        throw StepFault("a step runs \"at\" a time or \"after\" the step before, not both");
    }
    if (at != nullptr) {
        step.at = durationOf(*at, "at");
    }
    if (after != nullptr) {
        step.after = durationOf(*after, "after");
    }
    if (every != nullptr) {
        step.timing = StepTiming::Every;
        // Records only whether "at" was given; readSteps uses it to put such an "every" step in
        // the block's order of "at" times.
        step.startsAt = at != nullptr;
        step.every = positiveDuration(*every, "every");
        // Exactly one of the two: both given, or neither, is refused.
        if ((count == nullptr) == (end == nullptr)) {
            throw StepFault("an \"every\" step needs either \"count\" or \"end\"");
        }
    } else if (on != nullptr) {
        if (at != nullptr) {
            throw StepFault("an \"on\" step waits for its event: \"at\" does not apply (\"after\" delays it)");
        }
        step.timing = StepTiming::On;
        const std::string &event = readJsonText(*on, "on");
        if (event == "register") {
            step.event = StepEvent::Register;
        } else if (event == "request") {
            step.event = StepEvent::Request;
        } else if (event == "notificationFailed") {
            step.event = StepEvent::NotificationFailed;
        } else {
            throw StepFault("unknown event " + inQuotes(event) + " (register, request or notificationFailed)");
        }
    } else {
        // A step with none of "at", "every" or "on" is an "after" step even without "after";
        // step.after then keeps its default.
        step.timing = at != nullptr ? StepTiming::At : StepTiming::After;
    }
    if (const JsonValue *request = object.find("request")) {
        // The event is compared only for an "on" step, because the || stops at the first true
        // test.
        if (step.timing != StepTiming::On || step.event != StepEvent::Request) {
            throw StepFault("\"request\" names the request type of an \"on\":\"request\" step");
        }
        step.request = readJsonText(*request, "request");
        if (!messageTypeByName(step.request)) {
            throw StepFault("unknown request type " + inQuotes(step.request) + " (such as PING or REGISTER)");
        }
    }
    if (end != nullptr) {
        if (step.timing != StepTiming::Every) {
            throw StepFault("\"end\" ends an \"every\" step");
        }
        step.end = durationOf(*end, "end");
    }
}

// Only the exact texts "first" and "last" choose by position; any other text, such as "2", is
// refused, and a number must lie in 0 to 2147483647 so the cast to int32 keeps it.
PatientChoice patientChoice(const JsonValue &value)
{
    PatientChoice choice;
    if (value.isString() && (value.text() == "first" || value.text() == "last")) {
        choice.kind = value.text() == "first" ? PatientChoice::Kind::First : PatientChoice::Kind::Last;
        return choice;
    }
    if (!value.isNumber()) {
        throw StepFault("\"patient\" must be a patient's id, \"first\" or \"last\"");
    }
    choice.kind = PatientChoice::Kind::Id;
    choice.id = static_cast<std::int32_t>(readJsonUnsigned(value, "patient", 0, 2147483647));
    return choice;
}

// Sets `members` on a patient, as the device will, to find a bad one now: the operator's side refuses
// a state or card that names no value.
void checkPatientMembers(const JsonValue &members, const std::string &place)
{
    // The patient only serves the check and is thrown away; UnknownValues::Refuse makes an unknown
    // state or card throw here instead of on the device.
    TPacient patient;
    try {
        patient.LoadFromJSON(members, UnknownValues::Refuse);
    } catch (const std::exception &error) {
        throw StepFault(place + error.what());
    }
}

// step.changes holds only the members given. {"patient":"last","departure":"now"} leaves changes
// empty and sets departureNow, which passes the check below.
void readUpdate(const JsonValue &object, ScenarioStep &step)
{
    const JsonValue *which = object.find("patient");
    if (which == nullptr) {
        throw StepFault("\"updatePatient\" needs \"patient\": an id, \"first\" or \"last\"");
    }
    step.which = patientChoice(*which);
    step.changes = JsonValue::object();
    if (const JsonValue *queue = object.find("queueID")) {
        step.changes.add(
            "queueID", JsonValue::number(std::int64_t(readJsonUnsigned(*queue, "queueID", 0, 2147483647))));
    }
    if (const JsonValue *state = object.find("state")) {
        step.changes.add("state", JsonValue::string(readJsonText(*state, "state")));
    }
    if (const JsonValue *departure = object.find("departure")) {
        const std::string &text = readJsonText(*departure, "departure");
        step.departureNow = text == "now";
        if (!step.departureNow) {
            // Any departure other than "now" is kept as text, and checkPatientMembers then vets
            // it.
            step.changes.add("departure", JsonValue::string(text));
        }
    }
    if (step.changes.size() == 0 && !step.departureNow) {
        throw StepFault("\"updatePatient\" changes nothing: give \"queueID\", \"state\" or \"departure\"");
    }
    checkPatientMembers(step.changes, "");
}

// An absent "patient" leaves step.patient at its default, and the device generates one; "id" and
// "arrival" are refused because the device fills them in.
void readPatient(const JsonValue &object, ScenarioStep &step)
{
    const JsonValue *patient = object.find("patient");
    if (patient == nullptr) {
        return; // generated
    }
    if (!patient->isObject()) {
        throw StepFault("\"patient\" must be an object of patient members, or left out for a generated one");
    }
    for (const char *given : { "id", "arrival" }) {
        if (patient->find(given) != nullptr) {
            throw StepFault(std::string("patient: \"") + given + "\" is given by the device");
        }
    }
    checkPatientMembers(*patient, "patient: ");
    step.patient = *patient;
}

// Declared ahead of use because readAction calls it for the steps of a repeat.
std::vector<ScenarioStep> readSteps(const JsonValue &array, const std::string &prefix, int depth);

// The action that the step's "do" names, once every member of the step proved to be one that the
// action or the timing takes: a misspelt member is named as such rather than as a member missing.
const ActionName &actionOf(const JsonValue &object)
{
    // With no "do", every member known to any action is allowed first, so a misspelt member is
    // reported before the missing "do".
    const JsonObjectReader reader(object, "a step");
    const JsonValue *what = reader.find("do");
    if (what == nullptr) {
        std::set<std::string> any = kTimingMembers;
        for (const ActionName &entry : actionNames()) {
            any.insert(entry.members.begin(), entry.members.end());
        }
        reader.allowOnly(any);
        throw StepFault("no \"do\": what the step does (" + actionList() + ")");
    }
    const std::string name = readJsonText(*what, "do");
    const auto found = std::find_if(
        actionNames().begin(), actionNames().end(), [&](const ActionName &entry) { return entry.name == name; });
    if (found == actionNames().end()) {
        throw StepFault("unknown action " + inQuotes(name) + " (" + actionList() + ")");
    }
    std::set<std::string> known = kTimingMembers;
    known.insert(found->members.begin(), found->members.end());
    std::string own;
    for (const std::string &member : found->members) {
        own += (own.empty() ? "" : ", ") + member;
    }
    // The second check is narrower: a member that belongs to another action, such as "text" on
    // "start", is refused, and the message lists what this action takes.
    reader.allowOnly(known, inQuotes(name) + " takes " + (own.empty() ? "no members of its own" : own));
    return *found;
}

// Runs after readTiming, so step.timing is settled. "count" is allowed on "every", "on" and
// "repeat" steps only, within 1 to kMaxScenarioCount.
void readAction(const JsonValue &object, const ActionName &found, ScenarioStep &step, int depth)
{
    step.action = found.action;
    if (step.action == StepAction::Repeat && (step.timing == StepTiming::Every || step.timing == StepTiming::On)) {
        throw StepFault("a repeat runs its steps in turn: \"every\" and \"on\" belong to its steps");
    }
    if (const JsonValue *count = object.find("count")) {
        if (step.timing == StepTiming::At || step.timing == StepTiming::After) {
            if (step.action != StepAction::Repeat) {
                throw StepFault("\"count\" belongs to \"every\", \"on\" and \"repeat\" steps");
            }
        }
        step.count = readJsonUnsigned(*count, "count", 1, kMaxScenarioCount);
    }
    switch (step.action) {
    case StepAction::AddPatient:
        readPatient(object, step);
        break;
    case StepAction::Arrivals: {
        const JsonValue *perHour = object.find("perHour");
        const JsonValue *lasting = object.find("for");
        if (perHour == nullptr || lasting == nullptr) {
            throw StepFault("\"arrivals\" needs \"perHour\" and \"for\"");
        }
        // "perHour" is read as a number from 0 to 3600; "for" must be longer than 0.
        step.perHour = readJsonNumber(*perHour, "perHour", { 0, 3600, true });
        step.lasting = positiveDuration(*lasting, "for");
        break;
    }
    case StepAction::UpdatePatient:
        readUpdate(object, step);
        break;
    case StepAction::SetState: {
        const JsonValue *state = object.find("state");
        // A missing or non-text "state" gives nullopt and the same message as an unknown one.
        const std::optional<OperatingState> chosen
            = state != nullptr && state->isString() ? stateFromText(state->text()) : std::nullopt;
        if (!chosen) {
            throw StepFault("\"setState\" needs \"state\": normal, break or off");
        }
        step.state = *chosen;
        if (const JsonValue *until = object.find("until")) {
            step.until = positiveDuration(*until, "until");
        }
        break;
    }
    case StepAction::Start:
    case StepAction::Stop:
        break;
    case StepAction::Restart:
        if (const JsonValue *newId = object.find("newId")) {
            step.newId = readJsonBoolean(*newId, "newId");
        }
        break;
    case StepAction::AddFaults: {
        const JsonValue *rules = object.find("rules");
        if (rules == nullptr) {
            throw StepFault("\"addFaults\" needs \"rules\": a rule or an array of rules, as --faults takes them");
        }
        // Rethrown as a StepFault so that the step label gets added.
        try {
            step.rules = readFaultRules(*rules);
        } catch (const FaultRuleError &error) {
            throw StepFault(std::string("rules: ") + error.what());
        }
        break;
    }
    case StepAction::RemoveFaults:
        // With "ids" left out, ruleIds stays empty; a given array must hold at least one id.
        if (const JsonValue *ids = object.find("ids")) {
            if (!ids->isArray() || ids->size() == 0) {
                throw StepFault("\"ids\" must be an array of rule ids (leave it out to remove every rule)");
            }
            for (std::size_t i = 0; i < ids->size(); ++i) {
                step.ruleIds.push_back(readJsonText(ids->at(i), "ids"));
            }
        }
        break;
    case StepAction::Mark: {
        const JsonValue *text = object.find("text");
        if (text == nullptr) {
            throw StepFault("\"mark\" needs \"text\"");
        }
        step.text = readJsonText(*text, "text");
        break;
    }
    case StepAction::WaitForClient:
        if (step.timing == StepTiming::Every || step.timing == StepTiming::On) {
            throw StepFault("\"waitForClient\" holds the steps after it: \"every\" and \"on\" do not apply");
        }
        if (const JsonValue *timeout = object.find("timeout")) {
            step.timeout = positiveDuration(*timeout, "timeout");
        }
        break;
    case StepAction::Repeat: {
        const JsonValue *steps = object.find("steps");
        // step.count was set above only if "count" was given, so a repeat without it fails here.
        if (!step.count || steps == nullptr) {
            throw StepFault("\"repeat\" needs \"count\" and \"steps\"");
        }
        if (depth + 1 > kMaxRepeatDepth) {
            throw StepFault("repeats nest more than " + std::to_string(kMaxRepeatDepth) + " deep");
        }
        // Nested labels carry the parent's: inside step 3 they are "3.1", "3.2" and so on, and
        // each level counts toward kMaxRepeatDepth.
        step.steps = readSteps(*steps, step.label + ".", depth + 1);
        break;
    }
    }
}

std::vector<ScenarioStep> readSteps(const JsonValue &array, const std::string &prefix, int depth)
{
    if (!array.isArray() || array.size() == 0) {
        // For a nested block the prefix "3." has its dot cut, giving "step 3: "; the top level has
        // no prefix.
        throw ScenarioError((prefix.empty() ? std::string() : "step " + prefix.substr(0, prefix.size() - 1) + ": ")
            + "\"steps\" must be an array of at least one step");
    }
    std::vector<ScenarioStep> steps;
    // Within one block, the "at" times of "at" steps and of "every" steps with "at" may not go
    // back: "at":"10s" and then "at":"5s" is refused with 10000 ms. "after" and "on" steps are not
    // part of this order.
    std::optional<Ms> lastAt;
    for (std::size_t index = 0; index < array.size(); ++index) {
        ScenarioStep step;
        // The label is set before the try so that the catch can name the step.
        step.label = prefix + std::to_string(index + 1);
        try {
            const JsonValue &object = array.at(index);
            if (!object.isObject()) {
                throw StepFault("not an object such as {\"do\":\"mark\",\"text\":\"...\"}");
            }
            const ActionName &action = actionOf(object);
            readTiming(object, step);
            readAction(object, action, step, depth);
            if (step.timing == StepTiming::At || (step.timing == StepTiming::Every && step.startsAt)) {
                if (lastAt && step.at < *lastAt) {
                    throw StepFault("\"at\" goes back in time: an earlier step of its block runs at "
                        + std::to_string(lastAt->count()) + " ms");
                }
                lastAt = step.at;
            }
        } catch (const StepFault &fault) {
            throw ScenarioError("step " + step.label + ": " + fault.what());
        } catch (const JsonReadError &fault) {
            throw ScenarioError("step " + step.label + ": " + fault.what());
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace

// Looks through the same table that parsing uses; an action with no entry gives empty text.
const char *stepActionName(StepAction action)
{
    for (const ActionName &name : actionNames()) {
        if (name.action == action) {
            return name.name;
        }
    }
    return "";
}

// A JSON number counts as milliseconds. Text is digits with at most one inner dot, followed at
// once by exactly "ms", "s", "m" or "h": "1.5m" gives 1.5 × 60000 = 90000 ms. "30" without a unit,
// "30 s", ".5s" and "-5s" are refused.
Ms parseScenarioDuration(const JsonValue &value)
{
    double milliseconds = 0;
    if (value.isNumber()) {
        milliseconds = std::strtod(value.text().c_str(), nullptr);
    } else if (value.isString()) {
        const std::string &text = value.text();
        // The unit is everything after the digits and dots, so "5ms" yields "ms" and matches that
        // entry, not "m".
        const std::size_t unit = text.find_first_not_of("0123456789.");
        const std::string number = text.substr(0, unit);
        const std::string name = unit == std::string::npos ? std::string() : text.substr(unit);
        static const std::vector<std::pair<std::string, double>> kUnits
            = { { "ms", 1 }, { "s", 1000 }, { "m", 60000 }, { "h", 3600000 } };
        const auto found = std::find_if(kUnits.begin(), kUnits.end(), [&](const auto &u) { return u.first == name; });
        const bool digits = !number.empty() && number.front() != '.' && number.back() != '.'
            && std::count(number.begin(), number.end(), '.') <= 1;
        if (!digits || found == kUnits.end()) {
            throw ScenarioError(inQuotes(text) + " is not a duration such as \"250ms\", \"30s\", \"1.5m\" or \"2h\"");
        }
        milliseconds = std::strtod(number.c_str(), nullptr) * found->second;
    } else {
        throw ScenarioError("a duration is a number of milliseconds or a text such as \"30s\"");
    }
    // The negated test also catches NaN; the upper bound is kMaxScenarioTime, and rounding comes
    // after the range check.
    if (!(milliseconds >= 0) || milliseconds > static_cast<double>(kMaxScenarioTime.count())) {
        throw ScenarioError("a duration is from 0 to a week");
    }
    return Ms(static_cast<std::int64_t>(std::llround(milliseconds)));
}

// "note" is allowed but left out of the message's list; "name" and "description" default to empty
// text, and "duration" stays unset when absent.
Scenario readScenario(const JsonValue &document, const std::string &name)
{
    try {
        if (!document.isObject()) {
            throw ScenarioError(R"(not a scenario: expected an object such as {"steps":[...]})");
        }
        Scenario scenario;
        const JsonObjectReader reader(document, "a scenario");
        reader.allowOnly({ "name", "description", "duration", "steps", "note" }, "name, description, duration, steps");
        scenario.name = reader.text("name", "");
        scenario.description = reader.text("description", "");
        if (const JsonValue *duration = reader.find("duration")) {
            try {
                scenario.duration = parseScenarioDuration(*duration);
            } catch (const ScenarioError &error) {
                throw ScenarioError(std::string("\"duration\": ") + error.what());
            }
        }
        const JsonValue *steps = reader.find("steps");
        if (steps == nullptr) {
            throw ScenarioError("missing member \"steps\"");
        }
        scenario.steps = readSteps(*steps, "", 0);
        return scenario;
    } catch (const ScenarioError &error) {
        // Every failure below, including those from readSteps, leaves prefixed with the given
        // name.
        throw ScenarioError(name + ": " + error.what());
    } catch (const JsonReadError &error) {
        throw ScenarioError(name + ": " + error.what());
    }
}

Scenario readScenario(std::string_view contents, const std::string &name)
{
    // The UTF-8 check comes before parsing, so bytes that are not UTF-8 get their own message.
    if (!isValidUtf8(contents)) {
        throw ScenarioError(name + ": not UTF-8 text");
    }
    JsonParseError error;
    const auto document = parseJson(contents, error);
    if (!document) {
        std::string reason = error.reason;
        // Control characters in the parser's reason become spaces, so the message stays on one
        // line.
        std::replace_if(
            reason.begin(), reason.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
        throw ScenarioError(name + ": " + reason);
    }
    return readScenario(*document, name);
}

Scenario loadScenarioFile(const std::string &path)
{
    // Read in binary mode and in full, then parsed as text; the path serves as the name in every
    // message.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ScenarioError(path + ": cannot be read: " + std::strerror(errno));
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return readScenario(contents.str(), path);
}

} // namespace kelvara::sim
