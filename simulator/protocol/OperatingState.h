#pragma once

#include <optional>
#include <string_view>

namespace kelvara::sim {

// The device's operating state. On the wire it is one of three texts ("normal", "break", "off");
// those texts are read and written here only.
enum class OperatingState { Normal, Break, Off };

inline constexpr OperatingState kOperatingStates[]
    = { OperatingState::Normal, OperatingState::Break, OperatingState::Off };

std::string_view stateText(OperatingState state);
// The text of a state that may not be set yet (a device never started): empty then.
std::string_view stateText(std::optional<OperatingState> state);
// The state of a wire text, or none for any other text (case matters).
std::optional<OperatingState> stateFromText(std::string_view text);

} // namespace kelvara::sim
