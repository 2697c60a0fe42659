#include "exam/Evaluators.h"

#include "common/Utf8.h"
#include "common/Windows1250.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

bool rawUtf8(const std::string &bytes)
{
    const bool beyondAscii
        = std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return beyondAscii && isValidUtf8(bytes);
}

// Every request in 7-bit ASCII (other characters as \u escapes) or in Windows-1250: never raw UTF-8
// beyond ASCII, which the device reads byte by byte as Windows-1250 and stores garbled. Bytes beyond
// ASCII that form well-formed UTF-8 are that; Czech text in Windows-1250 hardly ever does.
class TextEncodingEvaluator : public Evaluator
{
public:
    explicit TextEncodingEvaluator(const CaseExpectation &expected)
        : m_expected(expected)
    {
    }

    Judgement judge(const EvalContext &context) const override
    {
        const CaseTimeline &timeline = context.timeline;
        const ExpectationWindow window = windowOf(m_expected, context);
        const std::string expected = "requests in 7-bit ASCII with \\u escapes (or Windows-1250), " + window.text;
        if (!window.start) {
            return context.ending ? decided(Verdict::Inconclusive,
                       "\"" + window.pending + "\" never came, so the window could not be observed", expected)
                                  : Judgement{};
        }
        std::size_t requests = 0;
        for (const WireEvent &event : timeline.wire) {
            if (event.kind != WireEvent::Kind::Request || event.at < *window.start
                || event.at > window.seenUntil(context)) {
                continue;
            }
            ++requests;
            if (rawUtf8(event.sent.kept)) {
                return decided(Verdict::Fail,
                    (event.type.empty() ? std::string("a request") : event.type) + " at " + secondsText(event.at)
                        + " carried raw UTF-8, which the device reads as Windows-1250: it took "
                        + windows1250ToUtf8(event.sent.kept),
                    expected, event.sent.kept);
            }
        }
        if (!window.over(context)) {
            return {};
        }
        return decided(Verdict::Pass, {}, expected, std::to_string(requests) + " requests, none in raw UTF-8");
    }

private:
    const CaseExpectation m_expected;
};

} // namespace

std::unique_ptr<Evaluator> makeTextEncodingEvaluator(const CaseExpectation &expected)
{
    return std::make_unique<TextEncodingEvaluator>(expected);
}

} // namespace kelvara::sim
