/*
 * Reads fault rules from a file, from text or from parsed JSON, and prefixes each error with where
 * it came from: the file's name, then "rule N" for a rule in an array. The file and text forms
 * need an array, while the JSON form also takes a single object. Two rules with the same id in one
 * list are rejected here, before any reaches a plan.
 */
#include "faults/FaultRulesFile.h"

#include "common/JsonParser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvara::sim {

std::vector<FaultRule> loadFaultRulesFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno still holds the reason that opening the file failed.
        throw FaultRuleError(path + ": cannot be read: " + std::strerror(errno));
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return readFaultRules(contents.str(), path);
}

std::vector<FaultRule> readFaultRules(std::string_view contents, const std::string &name)
{
    JsonParseError error;
    const auto rules = parseJson(contents, error);
    if (!rules) {
        throw FaultRuleError(name + ": " + error.reason);
    }
    // A file holds a list; a single rule object is taken only by the JSON form below.
    if (!rules->isArray()) {
        throw FaultRuleError(name + ": not a list of rules: expected an array such as [{\"where\":\"tcp\",...}]");
    }
    try {
        return readFaultRules(*rules);
    } catch (const FaultRuleError &fault) {
        throw FaultRuleError(name + ": " + fault.what());
    }
}

std::vector<FaultRule> readFaultRules(const JsonValue &value)
{
    if (!value.isArray()) {
        // A single object becomes a list of one, and its errors carry no rule number.
        return { parseFaultRule(value) };
    }
    std::vector<FaultRule> rules;
    for (std::size_t index = 0; index < value.size(); ++index) {
        // Rules are numbered from 1.
        const std::string place = "rule " + std::to_string(index + 1) + ": ";
        try {
            rules.push_back(parseFaultRule(value.at(index)));
        } catch (const FaultRuleError &fault) {
            throw FaultRuleError(place + fault.what());
        }
        // Ids are unique among the rules of a device; two in one list can never be added together.
        const std::string &id = rules.back().id;
        // The new rule is compared with the earlier ones only, and rules without an id never
        // clash: for ids a, b and a, the third rule fails, naming rule 1.
        const auto same = std::find_if(rules.begin(), rules.end() - 1,
            [&id](const FaultRule &earlier) { return !id.empty() && earlier.id == id; });
        if (same != rules.end() - 1) {
            throw FaultRuleError(
                place + "the id \"" + id + "\" is the id of rule " + std::to_string(same - rules.begin() + 1) + " too");
        }
    }
    return rules;
}

} // namespace kelvara::sim
