#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::sim {

// Where a fault takes the place of the device's normal behaviour.
enum class FaultPlace { Tcp, Discovery, Notification };

// What the fault does instead.
enum class FaultKind {
    // TCP replies
    Delay, // the reply is written after a fixed or random time
    Close, // the connection closes without a reply
    Reset, // the connection is reset without a reply
    Garbage, // random bytes instead of the reply
    Truncate, // only the first K bytes of the reply
    Nok, // a refusal with the rule's message and code instead of the reply
    Dribble, // the reply a few bytes at a time
    Refuse, // connections are refused while the rule is on
    // discovery answers and notifications
    Drop, // nothing is sent
    Duplicate, // the answer is sent twice
    Twice, // the notification is sent on two connections
    Malformed, // a notification that is not JSON
};

// The values that the kinds' parameters set, kept by a rule and copied into each fault it makes.
struct FaultParameters {
    std::chrono::milliseconds delayMin{ 0 }; // Delay: the delay, or the range it is drawn from
    std::chrono::milliseconds delayMax{ 0 };
    std::size_t bytes = 0; // Truncate: bytes kept; Garbage: bytes sent
    std::string message; // Nok
    std::string code; // Nok
    std::size_t chunk = 1; // Dribble: bytes a piece
    std::chrono::milliseconds interval{ 50 }; // Dribble: between the pieces
};

// The kind of value a parameter takes, which says how it is read, written and offered in a form.
enum class FaultValue {
    Count, // a whole number
    Milliseconds, // a whole number of milliseconds
    MillisecondsRange, // a number of milliseconds, or [least, most] to draw from
    Text,
};

// One parameter of a fault kind: its member in a rule's JSON and where its value is kept.
struct FaultParameter {
    const char *name;
    FaultValue value;
    std::uint64_t least = 0; // numbers: the range they are read in
    std::uint64_t most = 0;
    std::uint64_t number = 0; // numbers: the value when the member is left out, and the form's first value
    const char *text = ""; // Text: the value when the member is left out
    const char *label = ""; // the caption of the field in the window's rule form
    const char *needed = nullptr; // the error when the member is left out; none: it may be
    std::size_t FaultParameters::*count = nullptr; // Count
    std::chrono::milliseconds FaultParameters::*time = nullptr; // Milliseconds; the least of a range
    std::chrono::milliseconds FaultParameters::*timeMost = nullptr; // the most of a range
    std::string FaultParameters::*words = nullptr; // Text
};

// One kind that a rule of one place may name.
struct FaultKindDescription {
    FaultKind kind;
    const char *name;
    FaultPlace place;
    std::vector<FaultParameter> parameters;
    // The log line after "Fault injected: <rule id>: ". "{subject}" is what the fault happened to,
    // "{delay}" the delay drawn in milliseconds, and "{<parameter>}" a parameter's value.
    const char *logLine;
};

// The longest delay, window or count a rule may name: a day, so that no arithmetic overflows.
constexpr std::uint64_t kFaultMaxMilliseconds = 24ULL * 60 * 60 * 1000;
constexpr std::uint64_t kFaultMaxBytes = 1 << 20;

// Every place and kind that a rule may name, in the order the API lists them. A new kind is a row
// here and the code where it acts; everything else (reading, writing, the window's form, the log
// line) follows from the row.
inline const std::vector<FaultKindDescription> &faultKindDescriptions()
{
    const auto delay = [] {
        return FaultParameter{ .name = "delayMs",
            .value = FaultValue::MillisecondsRange,
            .most = kFaultMaxMilliseconds,
            .number = 500,
            .label = "Delay:",
            .needed = "a delay rule needs \"delayMs\": a number of milliseconds, or [least, most]",
            .time = &FaultParameters::delayMin,
            .timeMost = &FaultParameters::delayMax };
    };
    const auto bytes = [](std::uint64_t least, const char *needed) {
        return FaultParameter{ .name = "bytes",
            .value = FaultValue::Count,
            .least = least,
            .most = kFaultMaxBytes,
            .number = 16,
            .label = "Bytes:",
            .needed = needed,
            .count = &FaultParameters::bytes };
    };
    const auto text
        = [](const char *name, const char *fallback, const char *label, std::string FaultParameters::*field) {
              return FaultParameter{
                  .name = name, .value = FaultValue::Text, .text = fallback, .label = label, .words = field
              };
          };
    static const std::vector<FaultKindDescription> kKinds = {
        { FaultKind::Delay, "delay", FaultPlace::Tcp, { delay() }, "{subject} delayed by {delay} ms" },
        { FaultKind::Close, "close", FaultPlace::Tcp, {}, "connection closed without {subject}" },
        { FaultKind::Reset, "reset", FaultPlace::Tcp, {}, "connection reset instead of {subject}" },
        { FaultKind::Garbage, "garbage", FaultPlace::Tcp, { bytes(1, nullptr) },
            "{bytes} random bytes instead of {subject}" },
        { FaultKind::Truncate, "truncate", FaultPlace::Tcp,
            { bytes(0, "a truncate rule needs \"bytes\": how many bytes of the reply are sent") },
            "only the first {bytes} bytes of {subject}" },
        { FaultKind::Nok, "nok", FaultPlace::Tcp,
            { text("message", "Simulovana chyba", "Message:", &FaultParameters::message),
                text("code", "3", "Code:", &FaultParameters::code) },
            "the refusal \"{message}\" instead of {subject}" },
        { FaultKind::Dribble, "dribble", FaultPlace::Tcp,
            { { .name = "chunk",
                  .value = FaultValue::Count,
                  .least = 1,
                  .most = kFaultMaxBytes,
                  .number = 1,
                  .label = "Chunk:",
                  .count = &FaultParameters::chunk },
                { .name = "intervalMs",
                    .value = FaultValue::Milliseconds,
                    .most = kFaultMaxMilliseconds,
                    .number = 50,
                    .label = "Interval:",
                    .time = &FaultParameters::interval } },
            "{subject} sent {chunk} bytes every {intervalMs} ms" },
        { FaultKind::Refuse, "refuse", FaultPlace::Tcp, {}, "connections are refused" },
        { FaultKind::Drop, "drop", FaultPlace::Discovery, {}, "{subject} dropped" },
        { FaultKind::Delay, "delay", FaultPlace::Discovery, { delay() }, "{subject} delayed by {delay} ms" },
        { FaultKind::Duplicate, "duplicate", FaultPlace::Discovery, {}, "{subject} sent twice" },
        { FaultKind::Drop, "drop", FaultPlace::Notification, {}, "{subject} dropped" },
        { FaultKind::Delay, "delay", FaultPlace::Notification, { delay() }, "{subject} delayed by {delay} ms" },
        { FaultKind::Twice, "twice", FaultPlace::Notification, {}, "{subject} sent twice" },
        { FaultKind::Malformed, "malformed", FaultPlace::Notification, {},
            "{subject} replaced by text that is not JSON" },
    };
    return kKinds;
}

// The description of `kind` at `place`; none for a kind that the place does not know.
const FaultKindDescription *faultKindDescription(FaultPlace place, FaultKind kind);

// Every parameter of every kind once, in the order they first come, for a form with one field each:
// a parameter that kinds share has the widest of their ranges and the first one's values.
std::vector<FaultParameter> faultParameters();

// The value of a number parameter, as a rule or fault keeps it.
std::uint64_t faultParameterNumber(const FaultParameter &parameter, const FaultParameters &values);

} // namespace kelvara::sim
