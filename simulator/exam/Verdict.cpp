/*
 * Maps each verdict to and from its report name through one table, and ranks verdicts so that a
 * case's worst verdict wins. VerdictTally::add keeps the highest-ranked verdict with its reason;
 * on a tie it only fills an empty reason.
 */
#include "exam/Verdict.h"

#include <array>
#include <utility>

namespace kelvara::sim {

namespace {

// Both lookups scan this table, so each name must appear only once.
constexpr std::array<std::pair<Verdict, const char *>, 7> kNames = { {
    { Verdict::Pass, "pass" },
    { Verdict::NonStrict, "non-strict" },
    { Verdict::Inconclusive, "inconclusive" },
    { Verdict::Fail, "fail" },
    { Verdict::NotApplicable, "not-applicable" },
    { Verdict::Informational, "informational" },
    { Verdict::Error, "error" },
} };

} // namespace

const char *verdictName(Verdict verdict)
{
    for (const auto &[value, name] : kNames) {
        if (value == verdict) {
            return name;
        }
    }
    // A value not in the table gives an empty name.
    return "";
}

std::optional<Verdict> verdictFromName(std::string_view name)
{
    for (const auto &[value, text] : kNames) {
        if (name == text) {
            return value;
        }
    }
    // Names match exactly; an unknown name gives no verdict.
    return std::nullopt;
}

int verdictRank(Verdict verdict)
{
    // From low to high: pass and informational, non-strict, inconclusive, not-applicable, fail,
    // error.
    switch (verdict) {
    case Verdict::Pass:
    case Verdict::Informational:
        return 0;
    case Verdict::NonStrict:
        return 1;
    case Verdict::Inconclusive:
        return 2;
    case Verdict::NotApplicable:
        return 3;
    case Verdict::Fail:
        return 4;
    case Verdict::Error:
        return 5;
    }
    // A value outside the enum ranks with error.
    return 5;
}

void VerdictTally::add(Verdict verdict, const std::string &reason)
{
    // Only a strictly higher rank replaces both verdict and reason: fail (4) after inconclusive
    // (2) takes over.
    if (verdictRank(verdict) > verdictRank(m_verdict)) {
        m_verdict = verdict;
        m_reason = reason;
    } else if (verdictRank(verdict) == verdictRank(m_verdict) && m_reason.empty()) {
        // Pass and informational share a rank: the case's own level says which it is.
        m_reason = reason;
    }
}

} // namespace kelvara::sim
