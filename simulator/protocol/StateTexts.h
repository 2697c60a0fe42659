#pragma once

namespace kelvara::sim {

// The device state texts on the wire.
inline constexpr const char *kStateNormal = "normal";
inline constexpr const char *kStateBreak = "break";
inline constexpr const char *kStateOff = "off";

} // namespace kelvara::sim
