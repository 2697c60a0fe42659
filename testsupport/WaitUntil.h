#pragma once

#include <chrono>
#include <functional>

namespace kelvara::testing {

// Checks `condition` at once and then every `interval` until it holds or `limit` has passed;
// whether it holds. For what a test cannot be told of; what signals its changes is waited for on
// its own signal instead.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit,
    std::chrono::milliseconds interval = std::chrono::milliseconds(10));

} // namespace kelvara::testing
