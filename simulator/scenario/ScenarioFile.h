#pragma once

#include "scenario/Scenario.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara::sim {

// A scenario that cannot be used; the message names the file (or the stock scenario) and, for a
// faulty step, its place ("step 3.2") and what is wrong with it.
class ScenarioError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The longest interval, delay or time a scenario may name: a week.
inline constexpr std::chrono::milliseconds kMaxScenarioTime = std::chrono::hours(24 * 7);
// The most runs of an "every" step and rounds of a repeat.
inline constexpr std::uint64_t kMaxScenarioCount = 1000000;
// How deep repeats may nest.
inline constexpr int kMaxRepeatDepth = 8;

// The scenario of a JSON file, every step checked before anything runs.
Scenario loadScenarioFile(const std::string &path);
// The same for a file's contents; `name` only names it in errors.
Scenario readScenario(std::string_view contents, const std::string &name);
// The same for a scenario already read as JSON (the control API's body).
Scenario readScenario(const JsonValue &document, const std::string &name);

// A duration as scenarios write it: a whole number of milliseconds, or a text of a number and its
// unit ("250ms", "30s", "1.5m", "2h"). Raises ScenarioError with the reason.
std::chrono::milliseconds parseScenarioDuration(const JsonValue &value);

} // namespace kelvara::sim
