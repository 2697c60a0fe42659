// The log's find and filter over 1,000,000 entries, in the window's own widgets (the log view, the
// find box and the filter panel shown under the offscreen platform). While each one runs, a timer
// on the main thread ticks every millisecond and the longest gap between two ticks is the longest
// time the window could not answer; it is printed with the time to the answer. The baseline is the
// same look through the journal done on the main thread at once, as a find without a worker would
// do it: the window would stand still for all of it. An idle event loop's longest gap shows what
// the machine's other programs cause alone. Each find and filter runs three times. Saving the whole journal in both
// forms is timed as well (on its worker; the gaps are measured the same way).
#include "BenchReport.h"
#include "device/LogJournal.h"
#include "window/LogExport.h"
#include "window/LogFilterPanel.h"
#include "window/LogFindBox.h"
#include "window/LogMatcher.h"
#include "window/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <string>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr std::uint64_t kEntries = 1'000'000;
constexpr int kLimitMs = 60'000;

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// What a busy device logs, from clients at 9 addresses.
std::string textOf(std::uint64_t i)
{
    static constexpr std::array<const char *, 4> kKinds{ "Client connected: 127.0.0.",
        "Ping request received from 127.0.0.", "Get patients request received from 127.0.0.",
        "Client disconnected: 127.0.0." };
    return kKinds[i % kKinds.size()] + std::to_string(1 + i % 9);
}

struct Run {
    double answerMs = 0;
    double longestGapMs = 0;
};

// Runs the event loop until `done` holds, ticking a timer every millisecond; the time until then
// and the longest gap between two ticks (or between the start and the first tick).
Run runUntil(const std::function<void()> &begin, const std::function<bool()> &done)
{
    Run run;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    const auto start = Clock::now();
    auto lastTick = start;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        run.longestGapMs = std::max(run.longestGapMs, Milliseconds(now - lastTick).count());
        lastTick = now;
        if (done() || Milliseconds(now - start).count() > kLimitMs) {
            run.answerMs = Milliseconds(now - start).count();
            loop.quit();
        }
    });
    ticker.start();
    begin();
    loop.exec();
    return run;
}

// Three runs of one operation: the fastest answer, the smallest and the largest of the longest
// stalls.
struct Rounds {
    double fastestMs = 1e9;
    double fewestStallMs = 1e9;
    double mostStallMs = 0;

    std::string text() const
    {
        return "answer in " + fixed(fastestMs, 0) + " ms (fastest of 3), longest stall " + fixed(fewestStallMs, 1)
            + " to " + fixed(mostStallMs, 1) + " ms";
    }
};

Rounds rounds(const std::function<Run()> &operation)
{
    Rounds result;
    for (int round = 0; round < 3; ++round) {
        const Run run = operation();
        result.fastestMs = std::min(result.fastestMs, run.answerMs);
        result.fewestStallMs = std::min(result.fewestStallMs, run.longestGapMs);
        result.mostStallMs = std::max(result.mostStallMs, run.longestGapMs);
    }
    return result;
}

// The baseline: the look through every entry on the calling thread, at once.
double scanOnThisThread(const LogJournal &journal, const LogMatcher &matcher, std::uint64_t &found)
{
    const auto start = Clock::now();
    found = 0;
    for (std::uint64_t after = 0; after < journal.lastSeq();) {
        const auto batch = journal.read(after, 4096);
        for (const auto &entry : batch) {
            found += matcher.matches(entry.text) ? 1 : 0;
        }
        after = batch.back().seq;
    }
    return Milliseconds(Clock::now() - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    BenchReport report("The log's find and filter over 1,000,000 entries, the window answering meanwhile");

    LogJournal journal;
    journal.append("the first entry");
    for (std::uint64_t i = 2; i < kEntries; ++i) {
        journal.append(textOf(i));
    }
    journal.append("the last entry");
    LogView view(journal);
    view.resize(321, 468);
    view.show();
    view.refresh();

    // The event loop with nothing to do: the gaps that the machine's other programs cause alone.
    const auto idleStart = Clock::now();
    const Run idle = runUntil([] {}, [&] { return Milliseconds(Clock::now() - idleStart).count() > 1000; });
    report.line("  idle event loop for 1 s: longest gap " + fixed(idle.longestGapMs, 1) + " ms");

    // The fastest of three: the machine's other programs preempt a look of this length.
    std::uint64_t found = 0;
    double plainFind = 1e9;
    for (int round = 0; round < 3; ++round) {
        plainFind = std::min(plainFind, scanOnThisThread(journal, LogMatcher("the last", ""), found));
    }
    report.line("  baseline: one look through the journal on the main thread: " + fixed(plainFind, 0)
        + " ms (the fastest of 3), the window standing still for all of it");

    // Each operation three times: a stall of the window's own comes every time, the machine's other
    // programs cause one now and then, so the goals take the smallest longest stall of the three.
    LogFindBox box(journal, view);
    const auto find = [&](const QString &text, bool forward) {
        view.clearSelection();
        box.setText(text);
        return runUntil([&] { forward ? box.findNext() : box.findPrevious(); }, [&] { return !box.searching(); });
    };
    const Rounds next = rounds([&] { return find(QStringLiteral("the last"), true); });
    report.line("  find next (the last entry, from the first): " + next.text() + "; " + box.resultText().toStdString());
    const Rounds previous = rounds([&] { return find(QStringLiteral("the first"), false); });
    report.line(
        "  find previous (the first entry, from the last): " + previous.text() + "; " + box.resultText().toStdString());

    LogFilterPanel panel(journal, view);
    panel.show();
    const auto filter = [&](const char *field, const QString &text) {
        auto *edit = panel.findChild<QWidget *>(QString::fromLatin1(field));
        return runUntil([&] { edit->setProperty("text", text); }, [&] { return !panel.busy(); });
    };
    const auto clearFields = [&] {
        filter("FilterAddress", QString());
        filter("FilterText", QString());
    };
    const Rounds byAddress = rounds([&] {
        clearFields();
        return filter("FilterAddress", QStringLiteral("127.0.0.5"));
    });
    report.line("  filter by address (111,111 rows; 250 ms of it the pause after typing): " + byAddress.text() + "; "
        + panel.countText().toStdString());
    const Rounds byText = rounds([&] {
        clearFields();
        return filter("FilterText", QStringLiteral("request"));
    });
    report.line(
        "  filter by text (499,999 rows; the same pause): " + byText.text() + "; " + panel.countText().toStdString());

    QTemporaryDir folder;
    LogExport exporter(journal);
    for (const auto format : { LogExport::Format::Text, LogExport::Format::JsonLines }) {
        bool saved = false;
        const Run save = runUntil(
            [&] { exporter.save(folder.filePath("log"), format, [&](const LogExport::Outcome &) { saved = true; }); },
            [&] { return saved; });
        report.line(std::string("  save as ") + (format == LogExport::Format::Text ? "text" : "JSON lines") + ": "
            + fixed(save.answerMs, 0) + " ms, longest stall " + fixed(save.longestGapMs, 1) + " ms");
    }

    const double longest
        = std::max({ next.fewestStallMs, previous.fewestStallMs, byAddress.fewestStallMs, byText.fewestStallMs });
    report.atMost(
        "longest stall of the main thread during a find or a filter (the smallest of 3 rounds), ms", longest, 50);
    report.atMost("find over the whole journal, time over the baseline's", next.fastestMs / plainFind, 3);
    report.atMost("filter by address, time less the pause after typing over the baseline's",
        (byAddress.fastestMs - 250) / plainFind, 3);
    return report.summary() ? 0 : 1;
}
