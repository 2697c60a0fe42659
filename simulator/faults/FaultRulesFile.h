#pragma once

#include "faults/FaultRule.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The rules of a --faults file: a JSON array of rule objects. Raises FaultRuleError naming the file
// and, for a faulty rule, its number and what is wrong with it.
std::vector<FaultRule> loadFaultRulesFile(const std::string &path);
std::vector<FaultRule> readFaultRules(std::string_view contents, const std::string &name);

// One rule object, or an array of them, as the control API takes them; the error names the rule's
// number when it is in an array.
std::vector<FaultRule> readFaultRules(const JsonValue &value);

} // namespace kelvara::sim
