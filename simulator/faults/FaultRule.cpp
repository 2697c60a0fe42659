/*
 * Turns a JSON rule object into a FaultRule and a FaultRule back into JSON. readRule checks in
 * stages: it first rejects any name that no rule may have, then takes the place from "where" by
 * its position in kPlaceNames and the kind from "what" among that place's kinds. It then rejects
 * names that this place and kind do not use, and reads the id, types, clients, the kind's
 * parameters and the timing members. Each FaultParameter carries member pointers to the rule
 * fields it fills, so readParameter and writeParameter serve every kind through one switch.
 * faultRuleJson writes a member only when it holds something, in the form readRule reads.
 */
#include "faults/FaultRule.h"

#include "common/DottedQuad.h"
#include "common/JsonReader.h"
#include "protocol/MessageType.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <utility>

namespace kelvara::sim {

namespace {

// The position of a name is its FaultPlace value: readRule casts the found position to FaultPlace
// and faultPlaceName indexes by the enum, so this order must follow the enum's.
const std::array<const char *, 3> kPlaceNames = { "tcp", "discovery", "notification" };

// faultRuleMembers starts every place and kind from this set, then removes "next" and
// "probability" for refuse rules.
const std::set<std::string> kCommonMembers = { "id", "where", "what", "next", "probability", "afterMs", "forMs" };

// Marked [[noreturn]] so callers such as kindOf can fail on a path that has no value to return.
[[noreturn]] void fail(const std::string &reason)
{
    throw FaultRuleError(reason);
}

// Every member that any rule may have: a name outside it is a misspelling, named as such before the
// rule's "where" and "what" are looked at.
const std::set<std::string> &anyRuleMembers()
{
    // Built once, on the first call, as a function-local static: the common members, "types",
    // "clients" and the parameter names of every kind, whichever place uses them.
    static const std::set<std::string> kMembers = [] {
        std::set<std::string> members = kCommonMembers;
        members.insert({ "types", "clients" });
        for (const FaultParameter &parameter : faultParameters()) {
            members.insert(parameter.name);
        }
        return members;
    }();
    return kMembers;
}

// Reads one end of a delay range, checked to lie within the parameter's least and most.
std::chrono::milliseconds milliseconds(const JsonValue &value, const FaultParameter &parameter)
{
    return std::chrono::milliseconds(readJsonUnsigned(value, parameter.name, parameter.least, parameter.most));
}

// Reads one parameter of the rule's kind into `rule`.
void readParameter(const JsonObjectReader &reader, const FaultParameter &parameter, FaultRule &rule)
{
    // A missing member fails here only when the parameter carries a "needed" message; otherwise
    // the case below decides what an absent member gives.
    const JsonValue *member = reader.find(parameter.name);
    if (member == nullptr && parameter.needed != nullptr) {
        fail(parameter.needed);
    }
    switch (parameter.value) {
    case FaultValue::Count:
        rule.*parameter.count
            = reader.whole<std::size_t>(parameter.name, parameter.least, parameter.most, parameter.number);
        break;
    case FaultValue::Milliseconds:
        rule.*parameter.time = std::chrono::milliseconds(
            reader.whole<std::uint64_t>(parameter.name, parameter.least, parameter.most, parameter.number));
        break;
    case FaultValue::MillisecondsRange:
        if (member == nullptr) {
            // Absent: both ends are parameter.number, so the delay is fixed.
            rule.*parameter.time = rule.*parameter.timeMost = std::chrono::milliseconds(parameter.number);
        } else if (member->isArray() && member->size() == 2) {
            rule.*parameter.time = milliseconds(member->at(0), parameter);
            rule.*parameter.timeMost = milliseconds(member->at(1), parameter);
            if (rule.*parameter.timeMost < rule.*parameter.time) {
                fail("\"" + std::string(parameter.name) + "\" must name the least delay first");
            }
        } else {
            // Any other value is read as a single number, so both ends of the range are equal.
            rule.*parameter.time = rule.*parameter.timeMost = milliseconds(*member, parameter);
        }
        break;
    case FaultValue::Text:
        rule.*parameter.words = reader.text(parameter.name, parameter.text);
        break;
    }
}

// Writes one parameter of the rule's kind as it is read.
void writeParameter(JsonValue &object, const FaultParameter &parameter, const FaultRule &rule)
{
    // Numbers go out as their decimal text, so no value passes through a double.
    const auto number = [](std::uint64_t value) { return JsonValue::number(std::to_string(value)); };
    switch (parameter.value) {
    case FaultValue::Count:
    case FaultValue::Milliseconds:
        // faultParameterNumber gives the count or the milliseconds, whichever field the parameter
        // uses.
        object.add(parameter.name, number(faultParameterNumber(parameter, rule)));
        break;
    case FaultValue::MillisecondsRange: {
        const auto least = static_cast<std::uint64_t>((rule.*parameter.time).count());
        const auto most = static_cast<std::uint64_t>((rule.*parameter.timeMost).count());
        // A fixed delay is written as one number and a range as an array, the two forms
        // readParameter takes: 200..200 writes 200, and 100..300 writes [100,300].
        object.add(parameter.name,
            least == most ? number(least) : JsonValue::array().append(number(least)).append(number(most)));
        break;
    }
    case FaultValue::Text:
        object.add(parameter.name, JsonValue::string(rule.*parameter.words));
        break;
    }
}

void checkClients(const std::vector<std::string> &clients, FaultPlace place)
{
    for (const std::string &client : clients) {
        const auto colon = client.find(':');
        // Only notification rules may name a port; for other places a colon stays in the text and
        // makes isDottedQuad fail.
        const bool withPort = colon != std::string::npos && place == FaultPlace::Notification;
        bool valid = isDottedQuad(withPort ? std::string_view(client).substr(0, colon) : client);
        if (withPort) {
            const std::string port = client.substr(colon + 1);
            valid = valid && !port.empty() && port.size() <= 5
                && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
                && std::stoi(port) <= 65535;
        }
        if (!valid) {
            fail("\"" + client + "\" in \"clients\" is not "
                + (place == FaultPlace::Notification ? "an IPv4 address or address:port" : "an IPv4 address"));
        }
    }
}

const FaultKindDescription &kindOf(const JsonObjectReader &reader, FaultPlace place, const std::string &where)
{
    // Only the kinds of this place are searched, and their names are gathered so that the error
    // lists every valid choice; a name that belongs to another place fails.
    const std::string what = readJsonText(reader.require("what"), "what");
    std::string choices;
    const FaultKindDescription *kind = nullptr;
    for (const FaultKindDescription &entry : faultKindDescriptions()) {
        if (entry.place == place) {
            choices += (choices.empty() ? "\"" : ", \"") + std::string(entry.name) + "\"";
            if (what == entry.name) {
                kind = &entry;
            }
        }
    }
    if (kind == nullptr) {
        fail("\"what\" of a " + where + " rule must be one of " + choices);
    }
    return *kind;
}

FaultRule readRule(const JsonObjectReader &reader)
{
    // Unknown names are rejected before "where" and "what" are read, so a misspelling is reported
    // as one even when "where" is also wrong.
    reader.allowOnly(anyRuleMembers());
    FaultRule rule;
    const std::string where = readJsonText(reader.require("where"), "where");
    const auto place = std::find(kPlaceNames.begin(), kPlaceNames.end(), where);
    if (place == kPlaceNames.end()) {
        fail("\"where\" must be \"tcp\", \"discovery\" or \"notification\"");
    }
    rule.where = static_cast<FaultPlace>(place - kPlaceNames.begin());
    const FaultKindDescription &kind = kindOf(reader, rule.where, where);
    rule.what = kind.kind;

    // The second member check: a known name that this place and kind do not use, such as "types"
    // on a discovery rule or "next" on a refuse rule, fails here.
    const std::set<std::string> allowed = faultRuleMembers(rule.where, rule.what);
    for (std::size_t i = 0; i < reader.object().size(); ++i) {
        if (!allowed.contains(reader.object().nameAt(i))) {
            fail("\"" + reader.object().nameAt(i) + "\" is not a member of a " + where + " \"" + kind.name + "\" rule");
        }
    }

    if (const auto id = reader.text("id")) {
        // Built once; regex_match needs the whole id to match, so a 65-character id or one with a
        // space fails.
        static const std::regex kIdForm(R"([A-Za-z0-9_.-]{1,64})");
        if (!std::regex_match(*id, kIdForm)) {
            fail("\"id\" must be 1 to 64 letters, digits, \"_\", \".\" or \"-\"");
        }
        rule.id = *id;
    }
    // An absent list gives an empty vector.
    rule.types = reader.texts("types", 1).value_or(std::vector<std::string>{});
    for (const std::string &type : rule.types) {
        // Every name must be a message type that messageTypeByName knows.
        if (!messageTypeByName(type)) {
            fail("\"" + type + "\" in \"types\" is not a message type");
        }
    }
    rule.clients = reader.texts("clients", 1).value_or(std::vector<std::string>{});
    checkClients(rule.clients, rule.where);

    // Parameters are read in the order of the kind's table; the first missing required one raises
    // the error.
    for (const FaultParameter &parameter : kind.parameters) {
        readParameter(reader, parameter, rule);
    }
    // From 1 to the largest 32-bit value; absent leaves the optional empty, so the rule has no
    // limit.
    rule.next = reader.whole<std::uint64_t>("next", 1, std::numeric_limits<std::uint32_t>::max());
    rule.probability = reader.number("probability", { 0.0, 1.0, true });
    // Absent is 0: the rule is on as soon as it is added.
    rule.after = std::chrono::milliseconds(reader.whole<std::uint64_t>("afterMs", 0, kFaultMaxMilliseconds, 0));
    // At least 1 ms; absent leaves lasting empty, so the window has no end.
    if (const auto lasting = reader.whole<std::uint64_t>("forMs", 1, kFaultMaxMilliseconds)) {
        rule.lasting = std::chrono::milliseconds(*lasting);
    }
    return rule;
}

} // namespace

const char *faultPlaceName(FaultPlace place)
{
    // Indexes by the enum value, following the order of kPlaceNames.
    return kPlaceNames[static_cast<std::size_t>(place)];
}

const char *faultKindName(FaultKind kind)
{
    for (const FaultKindDescription &entry : faultKindDescriptions()) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    // An empty name for a kind that no description has.
    return "";
}

std::vector<std::pair<FaultPlace, FaultKind>> faultKinds()
{
    std::vector<std::pair<FaultPlace, FaultKind>> result;
    for (const FaultKindDescription &entry : faultKindDescriptions()) {
        result.emplace_back(entry.place, entry.kind);
    }
    return result;
}

std::set<std::string> faultRuleMembers(FaultPlace place, FaultKind kind)
{
    const FaultKindDescription *entry = faultKindDescription(place, kind);
    // No description for this place and kind: an empty set, which rejects every member.
    if (entry == nullptr) {
        return {};
    }
    std::set<std::string> allowed = kCommonMembers;
    for (const FaultParameter &parameter : entry->parameters) {
        allowed.insert(parameter.name);
    }
    // Only TCP rules filter by message type.
    if (place == FaultPlace::Tcp) {
        allowed.insert("types");
    }
    // Discovery and refuse rules take no "clients": the first name no single peer, the second is a
    // state of the listener.
    if (place != FaultPlace::Discovery && kind != FaultKind::Refuse) {
        allowed.insert("clients");
    }
    if (kind == FaultKind::Refuse) {
        // Not accepting is a state of the listener, on for the rule's window, not an event's fault.
        allowed.erase("next");
        allowed.erase("probability");
    }
    return allowed;
}

FaultRule parseFaultRule(const JsonValue &object)
{
    // The reader raises JsonReadError; it is turned into FaultRuleError so callers catch one type.
    try {
        return readRule(JsonObjectReader(object, "a rule"));
    } catch (const JsonReadError &error) {
        throw FaultRuleError(error.what());
    }
}

JsonValue faultRuleJson(const FaultRule &rule)
{
    const auto number = [](std::uint64_t value) { return JsonValue::number(std::to_string(value)); };
    const auto list = [](const std::vector<std::string> &values) {
        JsonValue array = JsonValue::array();
        for (const std::string &value : values) {
            array.append(JsonValue::string(value));
        }
        return array;
    };
    JsonValue object = JsonValue::object();
    object.add("id", JsonValue::string(rule.id))
        .add("where", JsonValue::string(faultPlaceName(rule.where)))
        .add("what", JsonValue::string(faultKindName(rule.what)));
    // Empty lists are left out, as an absent list reads back as empty.
    if (!rule.types.empty()) {
        object.add("types", list(rule.types));
    }
    if (!rule.clients.empty()) {
        object.add("clients", list(rule.clients));
    }
    if (const FaultKindDescription *kind = faultKindDescription(rule.where, rule.what)) {
        for (const FaultParameter &parameter : kind->parameters) {
            writeParameter(object, parameter, rule);
        }
    }
    if (rule.next) {
        object.add("next", number(*rule.next));
    }
    if (rule.probability) {
        char text[32];
        // %.17g prints enough digits to read back the same double: 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", *rule.probability);
        object.add("probability", JsonValue::number(text));
    }
    // Zero is left out, as an absent "afterMs" reads as 0.
    if (rule.after.count() > 0) {
        object.add("afterMs", number(static_cast<std::uint64_t>(rule.after.count())));
    }
    if (rule.lasting) {
        object.add("forMs", number(static_cast<std::uint64_t>(rule.lasting->count())));
    }
    return object;
}

} // namespace kelvara::sim
