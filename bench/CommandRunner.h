#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelvara::sim {

// Runs `arguments` (the program looked up in PATH) and waits for it, at most `limit`: then it is
// killed. Returns its standard output; std::runtime_error naming the command and its standard error
// when it fails, unless `mayFail`.
std::string runCommand(const std::vector<std::string> &arguments, bool mayFail = false,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace kelvara::sim
