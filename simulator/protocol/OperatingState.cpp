/*
 * Converts operating states to and from their wire texts. stateFromText tries each state in
 * kOperatingStates and compares its text, so both directions rest on the one switch.
 */
#include "protocol/OperatingState.h"

namespace kelvara::sim {

std::string_view stateText(OperatingState state)
{
    switch (state) {
    case OperatingState::Normal:
        return "normal";
    case OperatingState::Break:
        return "break";
    case OperatingState::Off:
        return "off";
    }
    // Reached only for a value outside the three named states.
    return {};
}

std::string_view stateText(std::optional<OperatingState> state)
{
    return state ? stateText(*state) : std::string_view();
}

std::optional<OperatingState> stateFromText(std::string_view text)
{
    for (const OperatingState state : kOperatingStates) {
        if (stateText(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

} // namespace kelvara::sim
