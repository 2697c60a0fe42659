/*
 * Polls on the calling thread, which sleeps between checks and serves no events meanwhile.
 */
#include "testsupport/WaitUntil.h"

#include <thread>

namespace kelvara::testing {

bool waitUntil(
    const std::function<bool()> &condition, std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is checked only after a failed check, so even a zero limit tries the
        // condition once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace kelvara::testing
