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

struct KindEntry {
    FaultKind kind;
    const char *name;
    FaultPlace place;
    // The members this kind takes beyond those every rule takes.
    std::set<std::string> members;
};

const std::array<const char *, 3> kPlaceNames = { "tcp", "discovery", "notification" };

const std::vector<KindEntry> &kinds()
{
    static const std::vector<KindEntry> kTable = {
        { FaultKind::Delay, "delay", FaultPlace::Tcp, { "delayMs" } },
        { FaultKind::Close, "close", FaultPlace::Tcp, {} },
        { FaultKind::Reset, "reset", FaultPlace::Tcp, {} },
        { FaultKind::Garbage, "garbage", FaultPlace::Tcp, { "bytes" } },
        { FaultKind::Truncate, "truncate", FaultPlace::Tcp, { "bytes" } },
        { FaultKind::Nok, "nok", FaultPlace::Tcp, { "message", "code" } },
        { FaultKind::Dribble, "dribble", FaultPlace::Tcp, { "chunk", "intervalMs" } },
        { FaultKind::Refuse, "refuse", FaultPlace::Tcp, {} },
        { FaultKind::Drop, "drop", FaultPlace::Discovery, {} },
        { FaultKind::Delay, "delay", FaultPlace::Discovery, { "delayMs" } },
        { FaultKind::Duplicate, "duplicate", FaultPlace::Discovery, {} },
        { FaultKind::Drop, "drop", FaultPlace::Notification, {} },
        { FaultKind::Delay, "delay", FaultPlace::Notification, { "delayMs" } },
        { FaultKind::Twice, "twice", FaultPlace::Notification, {} },
        { FaultKind::Malformed, "malformed", FaultPlace::Notification, {} },
    };
    return kTable;
}

const std::set<std::string> kCommonMembers = { "id", "where", "what", "next", "probability", "afterMs", "forMs" };

// The longest delay, window or count a rule may name: a day, so that no arithmetic overflows.
constexpr std::uint64_t kMaxMilliseconds = 24ULL * 60 * 60 * 1000;
constexpr std::uint64_t kMaxBytes = 1 << 20;

[[noreturn]] void fail(const std::string &reason)
{
    throw FaultRuleError(reason);
}

// Every member that any rule may have: a name outside it is a misspelling, named as such before the
// rule's "where" and "what" are looked at.
const std::set<std::string> &anyRuleMembers()
{
    static const std::set<std::string> kMembers = [] {
        std::set<std::string> members = kCommonMembers;
        members.insert({ "types", "clients" });
        for (const KindEntry &entry : kinds()) {
            members.insert(entry.members.begin(), entry.members.end());
        }
        return members;
    }();
    return kMembers;
}

std::chrono::milliseconds milliseconds(const JsonValue &value, std::string_view name, std::uint64_t least)
{
    return std::chrono::milliseconds(readJsonUnsigned(value, name, least, kMaxMilliseconds));
}

void checkClients(const std::vector<std::string> &clients, FaultPlace place)
{
    for (const std::string &client : clients) {
        const auto colon = client.find(':');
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

const KindEntry &kindOf(const JsonObjectReader &reader, FaultPlace place, const std::string &where)
{
    const std::string what = readJsonText(reader.require("what"), "what");
    std::string choices;
    const KindEntry *kind = nullptr;
    for (const KindEntry &entry : kinds()) {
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
    reader.allowOnly(anyRuleMembers());
    FaultRule rule;
    const std::string where = readJsonText(reader.require("where"), "where");
    const auto place = std::find(kPlaceNames.begin(), kPlaceNames.end(), where);
    if (place == kPlaceNames.end()) {
        fail("\"where\" must be \"tcp\", \"discovery\" or \"notification\"");
    }
    rule.where = static_cast<FaultPlace>(place - kPlaceNames.begin());
    const KindEntry &kind = kindOf(reader, rule.where, where);
    rule.what = kind.kind;

    const std::set<std::string> allowed = faultRuleMembers(rule.where, rule.what);
    for (std::size_t i = 0; i < reader.object().size(); ++i) {
        if (!allowed.contains(reader.object().nameAt(i))) {
            fail("\"" + reader.object().nameAt(i) + "\" is not a member of a " + where + " \"" + kind.name + "\" rule");
        }
    }

    if (const auto id = reader.text("id")) {
        static const std::regex kIdForm(R"([A-Za-z0-9_.-]{1,64})");
        if (!std::regex_match(*id, kIdForm)) {
            fail("\"id\" must be 1 to 64 letters, digits, \"_\", \".\" or \"-\"");
        }
        rule.id = *id;
    }
    rule.types = reader.texts("types", 1).value_or(std::vector<std::string>{});
    for (const std::string &type : rule.types) {
        if (!messageTypeByName(type)) {
            fail("\"" + type + "\" in \"types\" is not a message type");
        }
    }
    rule.clients = reader.texts("clients", 1).value_or(std::vector<std::string>{});
    checkClients(rule.clients, rule.where);

    if (kind.members.contains("delayMs")) {
        const JsonValue *delay = reader.find("delayMs");
        if (delay == nullptr) {
            fail("a delay rule needs \"delayMs\": a number of milliseconds, or [least, most]");
        }
        if (delay->isArray() && delay->size() == 2) {
            rule.delayMin = milliseconds(delay->at(0), "delayMs", 0);
            rule.delayMax = milliseconds(delay->at(1), "delayMs", 0);
            if (rule.delayMax < rule.delayMin) {
                fail("\"delayMs\" must name the least delay first");
            }
        } else {
            rule.delayMin = rule.delayMax = milliseconds(*delay, "delayMs", 0);
        }
    }
    if (rule.what == FaultKind::Truncate) {
        if (!reader.has("bytes")) {
            fail("a truncate rule needs \"bytes\": how many bytes of the reply are sent");
        }
        rule.bytes = reader.whole<std::size_t>("bytes", 0, kMaxBytes, 0);
    }
    if (rule.what == FaultKind::Garbage) {
        rule.bytes = reader.whole<std::size_t>("bytes", 1, kMaxBytes, 16);
    }
    if (rule.what == FaultKind::Nok) {
        rule.message = reader.text("message", "Simulovana chyba");
        rule.code = reader.text("code", "3");
    }
    if (rule.what == FaultKind::Dribble) {
        rule.chunk = reader.whole<std::size_t>("chunk", 1, kMaxBytes, 1);
        rule.interval = std::chrono::milliseconds(reader.whole<std::uint64_t>("intervalMs", 0, kMaxMilliseconds, 50));
    }
    rule.next = reader.whole<std::uint64_t>("next", 1, std::numeric_limits<std::uint32_t>::max());
    rule.probability = reader.number("probability", { 0.0, 1.0, true });
    rule.after = std::chrono::milliseconds(reader.whole<std::uint64_t>("afterMs", 0, kMaxMilliseconds, 0));
    if (const auto lasting = reader.whole<std::uint64_t>("forMs", 1, kMaxMilliseconds)) {
        rule.lasting = std::chrono::milliseconds(*lasting);
    }
    return rule;
}

} // namespace

const char *faultPlaceName(FaultPlace place)
{
    return kPlaceNames[static_cast<std::size_t>(place)];
}

const char *faultKindName(FaultKind kind)
{
    for (const KindEntry &entry : kinds()) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "";
}

std::vector<std::pair<FaultPlace, FaultKind>> faultKinds()
{
    std::vector<std::pair<FaultPlace, FaultKind>> result;
    for (const KindEntry &entry : kinds()) {
        result.emplace_back(entry.place, entry.kind);
    }
    return result;
}

std::set<std::string> faultRuleMembers(FaultPlace place, FaultKind kind)
{
    const auto entry = std::find_if(kinds().begin(), kinds().end(),
        [&](const KindEntry &candidate) { return candidate.place == place && candidate.kind == kind; });
    if (entry == kinds().end()) {
        return {};
    }
    std::set<std::string> allowed = kCommonMembers;
    allowed.insert(entry->members.begin(), entry->members.end());
    if (place == FaultPlace::Tcp) {
        allowed.insert("types");
    }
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
    if (!rule.types.empty()) {
        object.add("types", list(rule.types));
    }
    if (!rule.clients.empty()) {
        object.add("clients", list(rule.clients));
    }
    switch (rule.what) {
    case FaultKind::Delay:
        if (rule.delayMin == rule.delayMax) {
            object.add("delayMs", number(static_cast<std::uint64_t>(rule.delayMin.count())));
        } else {
            object.add("delayMs",
                JsonValue::array()
                    .append(number(static_cast<std::uint64_t>(rule.delayMin.count())))
                    .append(number(static_cast<std::uint64_t>(rule.delayMax.count()))));
        }
        break;
    case FaultKind::Garbage:
    case FaultKind::Truncate:
        object.add("bytes", number(rule.bytes));
        break;
    case FaultKind::Nok:
        object.add("message", JsonValue::string(rule.message)).add("code", JsonValue::string(rule.code));
        break;
    case FaultKind::Dribble:
        object.add("chunk", number(rule.chunk))
            .add("intervalMs", number(static_cast<std::uint64_t>(rule.interval.count())));
        break;
    default:
        break;
    }
    if (rule.next) {
        object.add("next", number(*rule.next));
    }
    if (rule.probability) {
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", *rule.probability);
        object.add("probability", JsonValue::number(text));
    }
    if (rule.after.count() > 0) {
        object.add("afterMs", number(static_cast<std::uint64_t>(rule.after.count())));
    }
    if (rule.lasting) {
        object.add("forMs", number(static_cast<std::uint64_t>(rule.lasting->count())));
    }
    return object;
}

} // namespace kelvara::sim
