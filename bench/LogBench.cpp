// The log: 10,000,000 entries of the texts a device logs, appended from a thread of their own (as
// connection threads append) to a journal whose view is shown under the offscreen platform, the
// event loop running on the main thread so that the view refreshes as it does in the window.
// Prints the time of every million (the first million is the baseline: appending must cost the
// same however long the log has grown; timed in batches of 100,000, and compared by the fastest
// batch of each million as well), the journal's bytes per entry and the process's resident memory
// growth per entry. A journal with no view, filled afterwards in the same process, shows
// what the view adds. Last, a journal that keeps the default number of entries is filled with
// 10,000,000 more: appending must cost what it costs with no limit, and its memory must stay at what
// the limit keeps.
#include "BenchReport.h"
#include "ResidentMemory.h"
#include "device/LogJournal.h"
#include "window/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr std::uint64_t kEntries = 10'000'000;
constexpr std::uint64_t kMillion = 1'000'000;
constexpr std::uint64_t kBatch = 100'000;

// What a served connection logs: its connection, its request, its disconnection.
constexpr std::array<std::string_view, 9> kTexts{
    "Client connected: 127.0.0.1",
    "Ping request received",
    "Client disconnected: 127.0.0.1",
    "Client connected: 127.0.0.1",
    "Get patients request received",
    "Client disconnected: 127.0.0.1",
    "Client connected: 127.0.0.1",
    "Client registered: 127.0.0.1:44444",
    "Client disconnected: 127.0.0.1",
};

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Appends `count` entries; the time of each batch of 100,000.
std::vector<double> fill(LogJournal &journal, std::uint64_t count)
{
    std::vector<double> batches;
    auto start = Clock::now();
    for (std::uint64_t i = 1; i <= count; ++i) {
        journal.append(kTexts[i % kTexts.size()]);
        if (i % kBatch == 0) {
            const auto now = Clock::now();
            batches.push_back(Milliseconds(now - start).count());
            start = now;
        }
    }
    return batches;
}

// The time of the `index`th million, and the same estimated from its fastest batch: the box's
// other programs preempt the appender for whole time slices, which the fastest batch escapes.
struct Million {
    double ms = 0;
    double fastestMs = 0;
};

Million millionAt(const std::vector<double> &batches, std::size_t index)
{
    const std::size_t perMillion = kMillion / kBatch;
    const auto first = batches.begin() + static_cast<std::ptrdiff_t>(index * perMillion);
    const auto last = first + static_cast<std::ptrdiff_t>(perMillion);
    Million million;
    for (auto batch = first; batch != last; ++batch) {
        million.ms += *batch;
    }
    million.fastestMs = *std::min_element(first, last) * static_cast<double>(perMillion);
    return million;
}

double averageTextBytes(std::uint64_t count)
{
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 1; i <= count; ++i) {
        bytes += kTexts[i % kTexts.size()].size();
    }
    return static_cast<double>(bytes) / static_cast<double>(count);
}

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    BenchReport report("The log: 10,000,000 entries into a journal with its view shown");

    std::vector<double> batches;
    std::size_t residentGrowth = 0;
    std::size_t storage = 0;
    std::int64_t linesShown = 0;
    double viewCpuShare = 0;
    {
        LogJournal journal(0);
        LogView view(journal);
        view.resize(321, 468);
        view.show();
        settle(200);
        const std::size_t residentBefore = residentBytes();

        const double cpuBefore = threadCpuMilliseconds();
        const auto start = Clock::now();
        std::thread appender([&] {
            batches = fill(journal, kEntries);
            QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        QApplication::exec();
        viewCpuShare = (threadCpuMilliseconds() - cpuBefore) / Milliseconds(Clock::now() - start).count();
        appender.join();
        settle(100);
        residentGrowth = residentBytes() - residentBefore;
        storage = journal.storageBytes();
        linesShown = view.lineCount();
    }

    const double text = averageTextBytes(kEntries);
    std::vector<Million> millions;
    std::vector<double> millionTimes;
    std::string times = "  ms per million:";
    std::string fastestTimes = "  the same from the fastest batch of each:";
    for (std::size_t index = 0; index < kEntries / kMillion; ++index) {
        millions.push_back(millionAt(batches, index));
        millionTimes.push_back(millions.back().ms);
        times += " " + fixed(millions.back().ms, 0);
        fastestTimes += " " + fixed(millions.back().fastestMs, 0);
    }
    report.line(times);
    report.line(fastestTimes);
    report.line("  the view shows " + std::to_string(linesShown)
        + " lines (the entries and the empty first line); its main thread was busy " + fixed(100 * viewCpuShare, 1)
        + "% of the time");
    const Million &first = millions.front();
    const Million &last = millions.back();
    const double lastOverFirst = last.fastestMs / first.fastestMs;
    report.line("  last million over first: " + fixed(last.ms / first.ms, 2) + "; from their fastest batches ("
        + fixed(first.fastestMs, 0) + " and " + fixed(last.fastestMs, 0)
        + " ms per million): " + fixed(lastOverFirst, 2));
    report.atMost("time of the last million over the first, from their fastest batches", lastOverFirst, 1.2);

    const double storagePerEntry = static_cast<double>(storage) / static_cast<double>(kEntries);
    const double residentPerEntry = static_cast<double>(residentGrowth) / static_cast<double>(kEntries);
    report.line("  text " + fixed(text, 1) + " bytes per entry; journal " + fixed(storagePerEntry, 1)
        + " bytes per entry (" + fixed(storagePerEntry - text, 1) + " over the text); resident memory "
        + fixed(residentPerEntry, 1) + " bytes per entry (" + fixed(residentPerEntry - text, 1) + " over the text)");
    report.atMost("journal bytes per entry over the text", storagePerEntry - text, 64);
    report.atMost("resident bytes per entry over the text", residentPerEntry - text, 64);

    double plainFastestMs = 0;
    {
        LogJournal plain(0);
        const Million plainMillion = millionAt(fill(plain, kMillion), 0);
        plainFastestMs = plainMillion.fastestMs;
        const double withView = median(millionTimes);
        report.line("  with no view: " + fixed(plainMillion.ms, 0) + " ms per million; with the view "
            + fixed(withView, 0) + " ms (median million), ratio " + fixed(withView / plainMillion.ms, 2));
    }
    report.line("  at the default limit of " + std::to_string(LogJournal::kDefaultKeep) + " entries, these texts take "
        + fixed(storagePerEntry * static_cast<double>(LogJournal::kDefaultKeep) / (1 << 20), 1) + " MiB");

    {
        LogJournal kept;
        const std::size_t residentBefore = residentBytes();
        const std::vector<double> keptBatches = fill(kept, kEntries);
        const std::size_t keptResident = residentBytes() - std::min(residentBytes(), residentBefore);
        std::vector<double> keptFastest;
        std::string keptTimes = "  keeping the newest " + std::to_string(kept.keep()) + ", ms per million:";
        for (std::size_t index = 0; index < kEntries / kMillion; ++index) {
            const Million million = millionAt(keptBatches, index);
            keptTimes += " " + fixed(million.ms, 0);
            keptFastest.push_back(million.fastestMs);
        }
        report.line(keptTimes);
        const double keptStorage = static_cast<double>(kept.storageBytes());
        report.line("  journal " + fixed(keptStorage / (1 << 20), 1) + " MiB for " + std::to_string(kept.keep())
            + " entries kept of " + std::to_string(kept.lastSeq()) + "; resident memory grew "
            + fixed(static_cast<double>(keptResident) / (1 << 20), 1) + " MiB");
        report.atMost("journal bytes kept over the limit's entries at their size", keptStorage,
            storagePerEntry * static_cast<double>(kept.keep()) + 3.0 * (1 << 20));
        report.atMost("time of a million once entries are dropped over one with no limit, from fastest batches",
            median(std::vector<double>(keptFastest.begin() + 2, keptFastest.end())) / plainFastestMs, 1.2);
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
