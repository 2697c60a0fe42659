/*
 * Reads one exam case from JSON text into an ExamCase, checking every member and rejecting a bad
 * case with an ExamCaseError. Helpers deep in the read throw a local Fault that states only the
 * member's problem. readExamCase catches it and prefixes the file name and `place`, the step or
 * expectation being read, so no helper needs that context. The steps are checked as a scenario and
 * their labels collected before the expectations are read, because a step anchor in an expectation
 * must name one of those labels. readAnchorChain is public and turns a Fault into an ExamCaseError
 * itself.
 */
#include "exam/ExamCaseFile.h"

#include "common/JsonParser.h"
#include "common/JsonReader.h"
#include "common/Utf8.h"
#include "conformance/ConformanceRules.h"
#include "faults/FaultRulesFile.h"
#include "patients/Pacient.h"
#include "protocol/MessageType.h"
#include "protocol/OperatingState.h"
#include "scenario/ScenarioFile.h"

#include <algorithm>
#include <regex>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// A fault of one member; the caller adds the place.
class Fault : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

Ms durationOf(const JsonValue &value, const std::string &member)
{
    // A scenario duration error is rethrown under the member's name, as "\"within\": " followed by
    // the scenario reader's message.
    try {
        return parseScenarioDuration(value);
    } catch (const ScenarioError &error) {
        throw Fault("\"" + member + "\": " + error.what());
    }
}

Ms positiveDuration(const JsonValue &value, const std::string &member)
{
    const Ms duration = durationOf(value, member);
    // Zero and negative durations are both refused, so a case cannot give an empty "within", "for"
    // or "limit".
    if (duration <= Ms(0)) {
        throw Fault("\"" + member + "\" must be longer than 0");
    }
    return duration;
}

std::string messageTypeOf(const std::string &name)
{
    // Only checks the name; the type is kept as the text the case wrote.
    if (!messageTypeByName(name)) {
        throw Fault("unknown message type \"" + name + "\" (such as PING, GETPATIENTS or DISCOVER_REQUEST)");
    }
    return name;
}

const std::vector<std::pair<std::string, Anchor::Kind>> &plainAnchors()
{
    // Anchors written as a bare word; their order is also the order they are listed in the
    // unknown-anchor message.
    static const std::vector<std::pair<std::string, Anchor::Kind>> kAnchors = {
        { "start", Anchor::Kind::Start },
        { "registered", Anchor::Kind::Registered },
        { "ready", Anchor::Kind::Ready },
        { "stepsEnd", Anchor::Kind::StepsEnd },
        { "faultsEnd", Anchor::Kind::FaultsEnd },
        { "refused", Anchor::Kind::Refused },
        { "notification", Anchor::Kind::Notification },
    };
    return kAnchors;
}

Anchor readAnchor(const JsonValue &value)
{
    if (!value.isString()) {
        throw Fault("an anchor is a text such as \"registered\", \"step:2\", \"request:PING\" or \"+2s\"");
    }
    Anchor anchor;
    anchor.text = value.text();
    const std::string &text = anchor.text;
    for (const auto &[name, kind] : plainAnchors()) {
        if (text == name) {
            anchor.kind = kind;
            return anchor;
        }
    }
    // Labels such as "2" or "3.1". "step:" alone and "step:2." do not match and fall through to
    // the unknown-anchor error.
    static const std::regex kStep("step:([0-9]+(\\.[0-9]+)*)");
    std::smatch match;
    if (std::regex_match(text, match, kStep)) {
        anchor.kind = Anchor::Kind::Step;
        anchor.step = match[1];
        return anchor;
    }
    // A prefix test: the 8 characters of "request:" are stripped, and the remainder is checked as
    // a message type.
    if (text.rfind("request:", 0) == 0) {
        anchor.kind = Anchor::Kind::Request;
        anchor.type = messageTypeOf(text.substr(8));
        return anchor;
    }
    // A lone "+" is excluded and ends in the unknown-anchor error. For "+2s", the text "2s" is
    // parsed as a scenario duration, and an error there is reported under the whole anchor text.
    if (text.size() > 1 && text.front() == '+') {
        anchor.kind = Anchor::Kind::Later;
        anchor.delay = durationOf(JsonValue::string(text.substr(1)), text);
        return anchor;
    }
    // Each plain name is followed by ", ", so the step, request and delay forms come last in the
    // list.
    std::string known;
    for (const auto &entry : plainAnchors()) {
        known += entry.first + ", ";
    }
    throw Fault("unknown anchor \"" + text + "\" (" + known + "step:N, request:TYPE, +DURATION)");
}

// Every label a scenario gives the steps of `steps`: "1", "2", "2.1", ...
void collectLabels(const JsonValue &steps, const std::string &prefix, std::vector<std::string> &labels)
{
    // Depth first, numbered from 1. A second step that holds two inner steps, followed by a third,
    // yields "1", "2", "2.1", "2.2", "3". Only a "steps" member that is an array is descended
    // into.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string label = prefix + std::to_string(i + 1);
        labels.push_back(label);
        const JsonValue &step = steps.at(i);
        if (const JsonValue *inner = step.find("steps"); inner != nullptr && inner->isArray()) {
            collectLabels(*inner, label + ".", labels);
        }
    }
}

std::vector<std::string> typesOf(const JsonObjectReader &reader)
{
    const JsonValue &type = reader.require("type");
    std::vector<std::string> types;
    // "type" is one name or a list of names read by readJsonTexts; each name must be a known
    // message type.
    if (type.isString()) {
        types.push_back(messageTypeOf(type.text()));
    } else {
        for (const std::string &name : readJsonTexts(type, "type", 1)) {
            types.push_back(messageTypeOf(name));
        }
    }
    return types;
}

void readWindowEnd(const JsonObjectReader &reader, CaseExpectation &expected)
{
    // "for" is read first, so with both members present the conflict is reported only once "for"
    // has parsed as a positive duration.
    if (const JsonValue *lasting = reader.find("for")) {
        expected.lasting = positiveDuration(*lasting, "for");
    }
    if (const JsonValue *until = reader.find("until")) {
        if (expected.lasting) {
            throw Fault("give \"for\" or \"until\", not both");
        }
        expected.until = readAnchorChain(*until);
    }
}

void readObserving(const JsonObjectReader &reader, CaseExpectation &expected)
{
    // When "observing" is present, both its "type" and its "atLeast" must be given; any other
    // member in it is refused.
    if (const JsonValue *observing = reader.objectMember("observing")) {
        const JsonObjectReader inner(*observing, "\"observing\"");
        inner.allowOnly({ "type", "atLeast" }, "type, atLeast");
        expected.observingType = messageTypeOf(readJsonText(inner.require("type"), "type"));
        expected.observingAtLeast = readJsonUnsigned(inner.require("atLeast"), "atLeast", 1, 1000000);
    }
}

// The members a kind accepts beyond those every expectation takes: expect, after, level and note.
struct KindEntry {
    const char *name;
    CaseExpectation::Kind kind;
    std::set<std::string> members;
};

const std::vector<KindEntry> &kindEntries()
{
    using Kind = CaseExpectation::Kind;
    // The order here is the order of the names in the unknown-expectation message.
    static const std::vector<KindEntry> kEntries = {
        { "request", Kind::Request, { "type", "within" } },
        { "noRequest", Kind::NoRequest, { "type", "for", "until", "observing" } },
        { "noFinding", Kind::NoFinding, { "rules", "for", "until", "observing" } },
        { "notificationsTaken", Kind::NotificationsTaken, { "within", "for", "until" } },
        { "converges", Kind::Converges, { "within" } },
        { "unregisterOnExit", Kind::UnregisterOnExit, { "within" } },
        { "alive", Kind::Alive, { "for", "until" } },
        { "figure", Kind::Figure, { "name", "measure", "type", "within", "for", "until" } },
        { "textEncoding", Kind::TextEncoding, { "for", "until" } },
    };
    return kEntries;
}

CaseExpectation readExpectation(const JsonValue &object, const std::vector<std::string> &labels)
{
    using Kind = CaseExpectation::Kind;
    const JsonObjectReader reader(object, "an expectation");
    const std::string name = readJsonText(reader.require("expect"), "expect");
    const auto entry = std::find_if(
        kindEntries().begin(), kindEntries().end(), [&](const KindEntry &known) { return known.name == name; });
    if (entry == kindEntries().end()) {
        std::string names;
        for (const KindEntry &known : kindEntries()) {
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        }
        throw Fault("unknown expectation \"" + name + "\" (" + names + ")");
    }
    // The members are kept in a std::set, so the message lists them sorted: for noRequest it reads
    // "\"noRequest\" takes after, level, for, observing, type, until".
    std::set<std::string> allowed = { "expect", "after", "level", "note" };
    allowed.insert(entry->members.begin(), entry->members.end());
    std::string own;
    for (const std::string &member : entry->members) {
        own += (own.empty() ? "" : ", ") + member;
    }
    reader.allowOnly(allowed, "\"" + name + "\" takes after, level" + (own.empty() ? "" : ", " + own));

    CaseExpectation expected;
    expected.kind = entry->kind;
    expected.source = object;
    // Without "after", the window counts from ["ready"], when the case's steps began.
    expected.after = reader.has("after") ? readAnchorChain(*reader.find("after"))
                                         : AnchorChain{ Anchor{ Anchor::Kind::Ready, {}, {}, Ms(0), "ready" } };
    if (const JsonValue *level = reader.find("level")) {
        const std::string text = readJsonText(*level, "level");
        // An expectation can raise or lower itself only to must or should; "info" belongs to a
        // whole case.
        if (text != "must" && text != "should") {
            throw Fault("\"level\" of an expectation is \"must\" or \"should\"");
        }
        expected.level = text == "must" ? CaseLevel::Must : CaseLevel::Should;
    }
    // Request and Converges require "within". NotificationsTaken defaults it to 1000 ms and
    // UnregisterOnExit to 5000 ms. The kinds that hold through a window also read "for" or
    // "until".
    switch (expected.kind) {
    case Kind::Request:
        expected.types = typesOf(reader);
        expected.within = positiveDuration(reader.require("within"), "within");
        break;
    case Kind::NoRequest:
        expected.types = typesOf(reader);
        readWindowEnd(reader, expected);
        readObserving(reader, expected);
        break;
    case Kind::NoFinding:
        expected.rules = readJsonTexts(reader.require("rules"), "rules", 1);
        for (const std::string &rule : expected.rules) {
            // Each rule id must exist in the conformance catalogue, or the case is refused.
            if (findConformanceRule(rule) == nullptr) {
                throw Fault("unknown conformance rule \"" + rule + "\" (docs/conformance.md)");
            }
        }
        readWindowEnd(reader, expected);
        readObserving(reader, expected);
        break;
    case Kind::NotificationsTaken:
        expected.within = reader.has("within") ? positiveDuration(*reader.find("within"), "within") : Ms(1000);
        readWindowEnd(reader, expected);
        break;
    case Kind::Converges:
        expected.within = positiveDuration(reader.require("within"), "within");
        break;
    case Kind::UnregisterOnExit:
        expected.within = reader.has("within") ? positiveDuration(*reader.find("within"), "within") : Ms(5000);
        break;
    case Kind::Alive:
    case Kind::TextEncoding:
        readWindowEnd(reader, expected);
        break;
    case Kind::Figure: {
        expected.name = readJsonText(reader.require("name"), "name");
        // A lower-case letter followed by letters and digits: "reRegisterMs" passes and
        // "re-register" does not.
        static const std::regex kName("[a-z][A-Za-z0-9]*");
        if (!std::regex_match(expected.name, kName)) {
            throw Fault("\"name\" of a figure is a name such as \"reRegisterMs\"");
        }
        const std::string measure = readJsonText(reader.require("measure"), "measure");
        if (measure == "timeTo") {
            expected.measure = CaseExpectation::Measure::TimeTo;
        } else if (measure == "rate") {
            expected.measure = CaseExpectation::Measure::Rate;
        } else if (measure == "count") {
            expected.measure = CaseExpectation::Measure::Count;
        } else {
            throw Fault("\"measure\" is \"timeTo\", \"rate\" or \"count\"");
        }
        expected.types = typesOf(reader);
        if (const JsonValue *within = reader.find("within")) {
            // A deadline only makes sense for the time to a request, so rates and counts refuse
            // "within".
            if (expected.measure != CaseExpectation::Measure::TimeTo) {
                throw Fault("\"within\" bounds a \"timeTo\" figure");
            }
            expected.within = positiveDuration(*within, "within");
        }
        readWindowEnd(reader, expected);
        if (expected.measure == CaseExpectation::Measure::TimeTo && (expected.lasting || expected.until)) {
            throw Fault("a \"timeTo\" figure ends at its request: \"for\" and \"until\" do not apply");
        }
        break;
    }
    }
    // A step anchor must name a collected label: "step:2.1" needs a second step with an inner
    // step. A case without steps has no labels, so it refuses every step anchor.
    const auto checkSteps = [&](const AnchorChain &chain) {
        for (const Anchor &anchor : chain) {
            if (anchor.kind == Anchor::Kind::Step
                && std::find(labels.begin(), labels.end(), anchor.step) == labels.end()) {
                throw Fault("\"" + anchor.text + "\": the case has no step " + anchor.step);
            }
        }
    };
    checkSteps(expected.after);
    if (expected.until) {
        checkSteps(*expected.until);
    }
    return expected;
}

void readSetup(const JsonValue &object, ExamCase &examCase)
{
    // "note" is accepted and ignored, and it is left out of the list in the error message.
    const JsonObjectReader reader(object, "\"setup\"");
    reader.allowOnly({ "patients", "state", "faults", "note" }, "patients, state, faults");
    if (const JsonValue *patients = reader.find("patients")) {
        if (!patients->isArray()) {
            throw Fault("setup: \"patients\" must be an array of patient objects");
        }
        for (std::size_t i = 0; i < patients->size(); ++i) {
            const JsonValue &members = patients->at(i);
            const std::string place = "setup: patient " + std::to_string(i + 1) + ": ";
            if (!members.isObject()) {
                throw Fault(place + "must be an object of patient members");
            }
            // The device assigns these two members, so a case may not give them.
            for (const char *given : { "id", "arrival" }) {
                if (members.find(given) != nullptr) {
                    throw Fault(place + "\"" + given + "\" is given by the device");
                }
            }
            TPacient patient;
            try {
                // Parsed only to check the members, with unknown values refused. The case keeps
                // the JSON members as written, not the parsed patient.
                patient.LoadFromJSON(members, UnknownValues::Refuse);
            } catch (const std::exception &error) {
                throw Fault(place + error.what());
            }
            examCase.setupPatients.push_back(members);
        }
    }
    if (const JsonValue *state = reader.find("state")) {
        const std::string text = readJsonText(*state, "state");
        if (!stateFromText(text)) {
            throw Fault("setup: \"state\" is normal, break or off");
        }
        examCase.setupState = text;
    }
    if (const JsonValue *faults = reader.find("faults")) {
        try {
            // Checked only; the parsed rules are discarded. A single rule object is then wrapped
            // in a one-element array, so setupFaults is an array whenever "faults" is given and
            // stays null otherwise.
            readFaultRules(*faults);
        } catch (const std::exception &error) {
            throw Fault(std::string("setup: faults: ") + error.what());
        }
        examCase.setupFaults = faults->isArray() ? *faults : JsonValue::array().append(*faults);
    }
}

} // namespace

AnchorChain readAnchorChain(const JsonValue &value)
{
    AnchorChain chain;
    try {
        // An anchor chain is a single anchor text or a non-empty array of them. The Fault is
        // converted here because callers outside this file see only ExamCaseError; inside
        // readExamCase that error is caught again and prefixed.
        if (value.isArray()) {
            if (value.size() == 0) {
                throw Fault("an anchor chain names at least one anchor");
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                chain.push_back(readAnchor(value.at(i)));
            }
        } else {
            chain.push_back(readAnchor(value));
        }
    } catch (const Fault &fault) {
        throw ExamCaseError(fault.what());
    }
    return chain;
}

std::optional<JsonValue> caseScenarioJson(const ExamCase &examCase)
{
    // Gives nullopt when the case has no steps array, which includes the null default. Otherwise
    // it wraps the steps in a scenario object named "exam " plus the case id, so the scenario
    // reader can check them.
    if (!examCase.steps.isArray()) {
        return std::nullopt;
    }
    JsonValue scenario = JsonValue::object();
    scenario.add("name", JsonValue::string("exam " + examCase.id));
    scenario.add("steps", examCase.steps);
    return scenario;
}

ExamCase readExamCase(const JsonValue &document, const std::string &name)
{
    ExamCase examCase;
    std::string place;
    try {
        const JsonObjectReader reader(document, "a case");
        // "note" is allowed at the top level and never read.
        reader.allowOnly({ "id", "title", "group", "level", "section", "requirement", "capability", "profiles", "needs",
                             "why", "fix", "setup", "start", "limit", "steps", "expect", "note" },
            "id, title, group, level, section, requirement, capability, profiles, needs, why, fix, setup, start, "
            "limit, steps, expect");
        examCase.source = document;
        examCase.id = readJsonText(reader.require("id"), "id");
        examCase.group = readJsonText(reader.require("group"), "group");
        const auto &groups = examGroups();
        if (std::find(groups.begin(), groups.end(), examCase.group) == groups.end()) {
            std::string names;
            for (const std::string &group : groups) {
                names += (names.empty() ? "" : ", ") + group;
            }
            throw Fault("unknown group \"" + examCase.group + "\" (" + names + ")");
        }
        // The id needs at least one dot-separated part after its first, and it must begin with the
        // group and a dot. In group "list", "list.fetch-on-start" passes, while "list" and
        // "ping.x" fail.
        static const std::regex kId("[a-z0-9]+(-[a-z0-9]+)*(\\.[a-z0-9]+(-[a-z0-9]+)*)+");
        if (!std::regex_match(examCase.id, kId) || examCase.id.rfind(examCase.group + ".", 0) != 0) {
            throw Fault(
                "\"id\" is the group, a dot and a name of a-z, 0-9 and dashes (\"" + examCase.group + ".a-name\")");
        }
        // Each of these four texts is required and must not be empty.
        for (const auto &[member, target] : { std::pair{ "title", &examCase.title },
                 { "requirement", &examCase.requirement }, { "why", &examCase.why }, { "fix", &examCase.fix } }) {
            *target = readJsonText(reader.require(member), member);
            if (target->empty()) {
                throw Fault(std::string("\"") + member + "\" must not be empty");
            }
        }
        const std::string level = readJsonText(reader.require("level"), "level");
        if (level == "must") {
            examCase.level = CaseLevel::Must;
        } else if (level == "should") {
            examCase.level = CaseLevel::Should;
        } else if (level == "info") {
            examCase.level = CaseLevel::Info;
        } else {
            throw Fault("\"level\" is must, should or info");
        }
        examCase.section = readJsonText(reader.require("section"), "section");
        static const std::regex kSection("[a-z0-9]+(-[a-z0-9]+)*");
        if (!std::regex_match(examCase.section, kSection)) {
            throw Fault("\"section\" is an anchor of docs/protocol.md, such as \"ping-and-the-list-hash\"");
        }
        // A missing "capability" reads as "", which matches capabilityName(None). The loop does
        // not stop at a match, but the names differ, so at most one capability can match.
        const std::string capability = reader.text("capability", "");
        bool known = false;
        for (Capability each : { Capability::None, Capability::Discovery, Capability::List, Capability::Ping,
                 Capability::State, Capability::Update, Capability::Stop, Capability::Queues }) {
            if (capability == capabilityName(each)) {
                examCase.capability = each;
                known = true;
            }
        }
        if (!known) {
            throw Fault("unknown capability \"" + capability
                + "\" (discovery, list, ping, state, update, stop, queues; or leave it out)");
        }
        for (const std::string &profile : readJsonTexts(reader.require("profiles"), "profiles", 1)) {
            if (profile != "smoke" && profile != "full") {
                throw Fault("unknown profile \"" + profile + "\" (smoke, full)");
            }
            examCase.profiles.insert(profile);
        }
        // Every smoke case must also be in the full profile.
        if (examCase.profiles.count("smoke") != 0 && examCase.profiles.count("full") == 0) {
            throw Fault("a smoke case is in the full profile too: \"profiles\":[\"smoke\",\"full\"]");
        }
        // "launch" is the only need; it marks that the exam must start the client for this case.
        if (const auto needs = reader.texts("needs")) {
            for (const std::string &need : *needs) {
                if (need != "launch") {
                    throw Fault("unknown need \"" + need + "\" (launch)");
                }
                examCase.needsLaunch = true;
            }
        }
        if (const JsonValue *setup = reader.objectMember("setup")) {
            readSetup(*setup, examCase);
        }
        if (const JsonValue *steps = reader.find("steps")) {
            examCase.steps = *steps;
            // Setting `place` makes a scenario error caught below carry the "steps: " prefix.
            place = "steps: ";
            try {
                readScenario(*caseScenarioJson(examCase), "the case's steps");
            } catch (const ScenarioError &error) {
                throw Fault(error.what());
            }
            place.clear();
            // Labels are collected only after the steps passed as a scenario, and readExpectation
            // checks step anchors against them.
            collectLabels(*steps, "", examCase.stepLabels);
            // Only top-level steps are scanned, so a removeFaults inside a nested step is not
            // recorded; the labels are the 1-based top-level numbers.
            for (std::size_t i = 0; i < steps->size(); ++i) {
                const JsonValue *action = steps->at(i).find("do");
                if (action != nullptr && action->isString() && action->text() == "removeFaults") {
                    examCase.faultRemovals.push_back(std::to_string(i + 1));
                }
            }
        }
        // Without "start", the steps begin once the client registered. Anchors that depend on the
        // steps are refused here, because the steps begin only at this point.
        examCase.start = reader.has("start")
            ? readAnchorChain(*reader.find("start"))
            : AnchorChain{ Anchor{ Anchor::Kind::Registered, {}, {}, Ms(0), "registered" } };
        for (const Anchor &anchor : examCase.start) {
            if (anchor.kind == Anchor::Kind::Ready || anchor.kind == Anchor::Kind::Step
                || anchor.kind == Anchor::Kind::StepsEnd || anchor.kind == Anchor::Kind::FaultsEnd) {
                throw Fault("\"start\": \"" + anchor.text + "\" comes only once the steps began");
            }
        }
        if (const JsonValue *limit = reader.find("limit")) {
            examCase.limit = positiveDuration(*limit, "limit");
        }
        const JsonValue &expect = reader.require("expect");
        if (!expect.isArray() || expect.size() == 0) {
            throw Fault("\"expect\" must be an array of at least one expectation");
        }
        for (std::size_t i = 0; i < expect.size(); ++i) {
            // Numbered from 1, so errors read "expect 2: ...".
            place = "expect " + std::to_string(i + 1) + ": ";
            CaseExpectation expected = readExpectation(expect.at(i), examCase.stepLabels);
            // These kinds watch the client's process, which exists only when the exam launches the
            // client.
            if ((expected.kind == CaseExpectation::Kind::UnregisterOnExit
                    || expected.kind == CaseExpectation::Kind::Alive)
                && !examCase.needsLaunch) {
                throw Fault(std::string("\"") + expectationKindName(expected.kind)
                    + "\" watches the client's process: the case needs [\"launch\"]");
            }
            examCase.expectations.push_back(std::move(expected));
        }
        // Each error type gets the same file and place prefix. An ExamCaseError from
        // readAnchorChain is caught here as well and gains the prefix.
        place.clear();
    } catch (const Fault &fault) {
        throw ExamCaseError(name + ": " + place + fault.what());
    } catch (const JsonReadError &fault) {
        throw ExamCaseError(name + ": " + place + fault.what());
    } catch (const ExamCaseError &fault) {
        throw ExamCaseError(name + ": " + place + fault.what());
    }
    return examCase;
}

ExamCase readExamCase(std::string_view contents, const std::string &name)
{
    // UTF-8 is checked before parsing, and a parse error is reported with its reason, prefixed by
    // the name.
    if (!isValidUtf8(contents)) {
        throw ExamCaseError(name + ": not UTF-8 text");
    }
    JsonParseError error;
    const auto document = parseJson(contents, error);
    if (!document) {
        throw ExamCaseError(name + ": " + error.reason);
    }
    return readExamCase(*document, name);
}

} // namespace kelvara::sim
