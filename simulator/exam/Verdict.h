#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

// What the exam concludes about one case, or about one expectation of it.
enum class Verdict {
    Pass, // the client did what the case expects
    NonStrict, // a "should" missed: still conformant; a failure under --strict
    Inconclusive, // the client never did what the case needed to observe; blocks "all passed"
    Fail, // a "must" violated
    NotApplicable, // the client does not use the capability the case needs (inferred from what it did)
    Informational, // a figure, never a failure
    Error, // the exam could not run the case: a fault of the tool or of its setting, not of the client
};

const char *verdictName(Verdict verdict);
std::optional<Verdict> verdictFromName(std::string_view name);

// How bad a verdict is when verdicts of one case meet: pass and informational < non-strict <
// inconclusive < not-applicable < fail < error. Not-applicable outranks inconclusive because a
// capability the client never used leaves nothing to observe, and is outranked by a fail, which
// stands whatever else the client did.
int verdictRank(Verdict verdict);

// The verdict of one case as its expectations come in: it only gets worse, and the reason of the
// first verdict at its worst level is kept (the first fail's reason, not the last one's).
class VerdictTally
{
public:
    explicit VerdictTally(Verdict start = Verdict::Pass)
        : m_verdict(start)
    {
    }
    void add(Verdict verdict, const std::string &reason);
    Verdict verdict() const { return m_verdict; }
    const std::string &reason() const { return m_reason; }

private:
    Verdict m_verdict;
    std::string m_reason;
};

} // namespace kelvara::sim
