/*
 * Looks up fault kinds in the table of descriptions and derives from it the list of parameters
 * that a form shows. Reads a number parameter's value out of a FaultParameters through the member
 * pointers the table holds.
 */
#include "faults/FaultKinds.h"

#include <algorithm>
#include <cstring>

namespace kelvara::sim {

const FaultKindDescription *faultKindDescription(FaultPlace place, FaultKind kind)
{
    // A linear search on place and kind together, since one kind such as Delay has a row at
    // several places.
    const auto &kinds = faultKindDescriptions();
    const auto entry = std::find_if(kinds.begin(), kinds.end(),
        [&](const FaultKindDescription &candidate) { return candidate.place == place && candidate.kind == kind; });
    return entry == kinds.end() ? nullptr : &*entry;
}

std::vector<FaultParameter> faultParameters()
{
    // Parameters are matched by name with strcmp, because the names are C strings. For example,
    // "bytes" comes from garbage (least 1, no error text) and from truncate (least 0). The merged
    // field keeps garbage's values but takes 0 as its least.
    std::vector<FaultParameter> parameters;
    for (const FaultKindDescription &kind : faultKindDescriptions()) {
        for (const FaultParameter &parameter : kind.parameters) {
            const auto same = std::find_if(parameters.begin(), parameters.end(),
                [&](const FaultParameter &known) { return std::strcmp(known.name, parameter.name) == 0; });
            if (same == parameters.end()) {
                parameters.push_back(parameter);
            } else {
                same->least = std::min(same->least, parameter.least);
                same->most = std::max(same->most, parameter.most);
            }
        }
    }
    return parameters;
}

std::uint64_t faultParameterNumber(const FaultParameter &parameter, const FaultParameters &values)
{
    // A count member is preferred; for a range this returns the least, the member that `time`
    // points at; a text parameter gives 0.
    if (parameter.count != nullptr) {
        return values.*parameter.count;
    }
    return parameter.time != nullptr ? static_cast<std::uint64_t>((values.*parameter.time).count()) : 0;
}

} // namespace kelvara::sim
