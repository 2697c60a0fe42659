/*
 * Lists named fault rules for the faults panel's preset box. Each rule is built from a JSON
 * literal by the same parsers the rule model uses.
 */
#include "window/FaultPresets.h"

#include "common/JsonParser.h"

#include <string>

namespace kelvara::sim {

namespace {

// Dereferences the result of parseJson and hands it to parseFaultRule.
FaultRule rule(const std::string &json)
{
    return parseFaultRule(*parseJson(json));
}

} // namespace

const std::vector<FaultPreset> &faultPresets()
{
    // The list is built once, on the first call. The makers that take no duration ignore their
    // argument.
    static const std::vector<FaultPreset> kPresets = {
        { QStringLiteral("Slow replies (0.5 to 2 s)"), false,
            [](int) { return rule(R"({"where":"tcp","what":"delay","delayMs":[500,2000]})"); } },
        { QStringLiteral("Replies dropped"), false, [](int) { return rule(R"({"where":"tcp","what":"close"})"); } },
        { QStringLiteral("Connection reset"), false, [](int) { return rule(R"({"where":"tcp","what":"reset"})"); } },
        { QStringLiteral("Garbage instead of replies"), false,
            [](int) { return rule(R"({"where":"tcp","what":"garbage","bytes":16})"); } },
        { QStringLiteral("Device unreachable for N seconds"), true,
            [](int seconds) {
                // Seconds become the forMs member: 10 gives
                // {"where":"tcp","what":"refuse","forMs":10000}.
                return rule(R"({"where":"tcp","what":"refuse","forMs":)" + std::to_string(seconds * 1000) + "}");
            } },
        { QStringLiteral("Lost notifications"), false,
            [](int) { return rule(R"({"where":"notification","what":"drop"})"); } },
        { QStringLiteral("Discovery silent"), false,
            [](int) { return rule(R"({"where":"discovery","what":"drop"})"); } },
    };
    return kPresets;
}

} // namespace kelvara::sim
