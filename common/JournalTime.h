#pragma once

#include <cstdint>
#include <string>

namespace kelvara {

// A journal entry's time as the headless log and the control API show it: local time to the
// millisecond, "2026-12-17 09:42:05.123".
std::string localTimeText(std::int64_t timeMs);

} // namespace kelvara
