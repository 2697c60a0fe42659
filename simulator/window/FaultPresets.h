#pragma once

#include "faults/FaultRule.h"

#include <QString>

#include <vector>

namespace kelvara::sim {

// A rule that a developer reaches for first, by name; `seconds` is for the presets that last a
// while (the others ignore it).
struct FaultPreset {
    QString name;
    bool takesSeconds = false;
    FaultRule (*make)(int seconds) = nullptr;
};

// The presets, made with the rule model's own parser, so that each is a rule the API would take.
const std::vector<FaultPreset> &faultPresets();

} // namespace kelvara::sim
