#include "faults/FaultRule.h"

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

const std::string &text(const JsonValue &object, const char *name)
{
    const JsonValue *value = object.find(name);
    if (value == nullptr || !value->isString()) {
        fail(std::string("\"") + name + "\" must be a text");
    }
    return value->text();
}

std::uint64_t whole(const JsonValue &value, const char *name, std::uint64_t minimum, std::uint64_t maximum)
{
    const std::string &digits = value.text();
    const bool plain = value.isNumber() && !digits.empty() && digits.size() <= 19
        && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::uint64_t number = plain ? std::stoull(digits) : 0;
    if (!plain || number < minimum || number > maximum) {
        fail(std::string("\"") + name + "\" must be a whole number from " + std::to_string(minimum) + " to "
            + std::to_string(maximum));
    }
    return number;
}

std::uint64_t whole(
    const JsonValue &object, const char *name, std::uint64_t minimum, std::uint64_t maximum, std::uint64_t fallback)
{
    const JsonValue *value = object.find(name);
    return value == nullptr ? fallback : whole(*value, name, minimum, maximum);
}

std::vector<std::string> texts(const JsonValue &object, const char *name)
{
    const JsonValue *value = object.find(name);
    if (value == nullptr) {
        return {};
    }
    if (!value->isArray() || value->size() == 0) {
        fail(std::string("\"") + name + "\" must be a list of texts with at least one");
    }
    std::vector<std::string> result;
    for (std::size_t i = 0; i < value->size(); ++i) {
        if (!value->at(i).isString()) {
            fail(std::string("\"") + name + "\" must be a list of texts");
        }
        result.push_back(value->at(i).text());
    }
    return result;
}

bool isAddress(const std::string &text)
{
    static const std::regex kDotted(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))");
    std::smatch parts;
    if (!std::regex_match(text, parts, kDotted)) {
        return false;
    }
    for (std::size_t part = 1; part <= 4; ++part) {
        if (std::stoi(parts[part].str()) > 255) {
            return false;
        }
    }
    return true;
}

void checkClients(const std::vector<std::string> &clients, FaultPlace place)
{
    for (const std::string &client : clients) {
        const auto colon = client.find(':');
        const bool withPort = colon != std::string::npos && place == FaultPlace::Notification;
        const std::string address = withPort ? client.substr(0, colon) : client;
        bool valid = isAddress(address);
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
    if (!object.isObject()) {
        fail("a rule must be a JSON object");
    }
    FaultRule rule;
    const std::string &where = text(object, "where");
    const auto place = std::find(kPlaceNames.begin(), kPlaceNames.end(), where);
    if (place == kPlaceNames.end()) {
        fail("\"where\" must be \"tcp\", \"discovery\" or \"notification\"");
    }
    rule.where = static_cast<FaultPlace>(place - kPlaceNames.begin());
    const std::string &what = text(object, "what");
    const KindEntry *kind = nullptr;
    std::string choices;
    for (const KindEntry &entry : kinds()) {
        if (entry.place == rule.where) {
            choices += (choices.empty() ? "\"" : ", \"") + std::string(entry.name) + "\"";
            if (what == entry.name) {
                kind = &entry;
            }
        }
    }
    if (kind == nullptr) {
        fail("\"what\" of a " + where + " rule must be one of " + choices);
    }
    rule.what = kind->kind;

    const std::set<std::string> allowed = faultRuleMembers(rule.where, rule.what);
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (!allowed.contains(object.nameAt(i))) {
            fail("\"" + object.nameAt(i) + "\" is not a member of a " + where + " \"" + what + "\" rule");
        }
    }

    if (const JsonValue *id = object.find("id")) {
        static const std::regex kIdForm(R"([A-Za-z0-9_.-]{1,64})");
        if (!id->isString() || !std::regex_match(id->text(), kIdForm)) {
            fail("\"id\" must be 1 to 64 letters, digits, \"_\", \".\" or \"-\"");
        }
        rule.id = id->text();
    }
    rule.types = texts(object, "types");
    for (const std::string &type : rule.types) {
        bool known = false;
        for (int value = 0; value < mtUnknown; ++value) {
            known = known || messageTypeName(static_cast<TMessageType>(value)) == type;
        }
        if (!known) {
            fail("\"" + type + "\" in \"types\" is not a message type");
        }
    }
    rule.clients = texts(object, "clients");
    checkClients(rule.clients, rule.where);

    if (kind->members.contains("delayMs")) {
        const JsonValue *delay = object.find("delayMs");
        if (delay == nullptr) {
            fail("a delay rule needs \"delayMs\": a number of milliseconds, or [least, most]");
        }
        if (delay->isArray() && delay->size() == 2) {
            rule.delayMin = std::chrono::milliseconds(whole(delay->at(0), "delayMs", 0, kMaxMilliseconds));
            rule.delayMax = std::chrono::milliseconds(whole(delay->at(1), "delayMs", 0, kMaxMilliseconds));
            if (rule.delayMax < rule.delayMin) {
                fail("\"delayMs\" must name the least delay first");
            }
        } else {
            rule.delayMin = rule.delayMax = std::chrono::milliseconds(whole(*delay, "delayMs", 0, kMaxMilliseconds));
        }
    }
    if (rule.what == FaultKind::Truncate) {
        if (object.find("bytes") == nullptr) {
            fail("a truncate rule needs \"bytes\": how many bytes of the reply are sent");
        }
        rule.bytes = whole(object, "bytes", 0, kMaxBytes, 0);
    }
    if (rule.what == FaultKind::Garbage) {
        rule.bytes = whole(object, "bytes", 1, kMaxBytes, 16);
    }
    if (rule.what == FaultKind::Nok) {
        rule.message = object.find("message") ? text(object, "message") : "Simulovana chyba";
        rule.code = object.find("code") ? text(object, "code") : "3";
    }
    if (rule.what == FaultKind::Dribble) {
        rule.chunk = whole(object, "chunk", 1, kMaxBytes, 1);
        rule.interval = std::chrono::milliseconds(whole(object, "intervalMs", 0, kMaxMilliseconds, 50));
    }
    if (object.find("next") != nullptr) {
        rule.next = whole(object, "next", 1, std::numeric_limits<std::uint32_t>::max(), 1);
    }
    if (const JsonValue *probability = object.find("probability")) {
        char *end = nullptr;
        const double chance = probability->isNumber() ? std::strtod(probability->text().c_str(), &end) : -1;
        if (!probability->isNumber() || *end != '\0' || !(chance > 0.0 && chance <= 1.0)) {
            fail("\"probability\" must be a number above 0 and at most 1");
        }
        rule.probability = chance;
    }
    rule.after = std::chrono::milliseconds(whole(object, "afterMs", 0, kMaxMilliseconds, 0));
    if (object.find("forMs") != nullptr) {
        rule.lasting = std::chrono::milliseconds(whole(object, "forMs", 1, kMaxMilliseconds, 1));
    }
    return rule;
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
