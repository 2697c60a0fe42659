#pragma once

#include "scenario/Scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// The scenarios shipped with the program (resources): busy-morning, flaky-network, restarts and
// lost-notifications, each described in docs/scenarios.md.
std::vector<std::string> stockScenarioNames();

// The JSON text of a stock scenario; none for another name.
std::optional<std::string> stockScenarioText(const std::string &name);

// A stock scenario by its name, else the scenario of the file `nameOrPath`. Raises ScenarioError.
Scenario loadScenario(const std::string &nameOrPath);

} // namespace kelvara::sim
