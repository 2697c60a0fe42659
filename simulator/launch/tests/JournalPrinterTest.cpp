#include "launch/JournalPrinter.h"
#include "device/LogJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// A stream that keeps what is written to it and counts the writes that reach it.
class CountingStream
{
public:
    CountingStream()
    {
        cookie_io_functions_t functions{};
        functions.write = [](void *cookie, const char *bytes, std::size_t size) -> ssize_t {
            auto *self = static_cast<CountingStream *>(cookie);
            self->m_text.append(bytes, size);
            ++self->m_writes;
            return static_cast<ssize_t>(size);
        };
        m_file = fopencookie(this, "w", functions);
    }
    ~CountingStream() { std::fclose(m_file); }

    std::FILE *file() const { return m_file; }
    // Read after the printer is gone, or under the stream's lock.
    std::string text()
    {
        flockfile(m_file);
        std::string copy = m_text;
        funlockfile(m_file);
        return copy;
    }
    int writes() const { return m_writes; }

private:
    std::FILE *m_file = nullptr;
    std::string m_text;
    int m_writes = 0;
};

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "the last line is whole";
    return lines;
}

// Every entry goes out once, in order, after its local time, even with a journal that keeps only a
// few: the printer's entries stay until they are written.
TEST(JournalPrinter, WritesEveryEntryOnceInOrderWhateverTheJournalKeeps)
{
    setenv("TZ", "UTC", 1);
    tzset();
    for (const std::size_t keep : { std::size_t{ 0 }, std::size_t{ 10 } }) {
        SCOPED_TRACE("keep " + std::to_string(keep));
        LogJournal journal(keep);
        CountingStream stream;
        constexpr int kEntries = 50'000;
        {
            JournalPrinter printer(journal, stream.file());
            journal.append("first", 1'765'964'525'123); // 2025-12-17 09:42:05.123 UTC
            std::thread appender([&] {
                for (int i = 2; i <= kEntries; ++i) {
                    journal.append("entry " + std::to_string(i), 1'765'964'525'123 + i);
                }
            });
            appender.join();
        }
        const auto lines = linesOf(stream.text());
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEntries));
        EXPECT_EQ(lines[0], "2025-12-17 09:42:05.123 first");
        EXPECT_EQ(lines[1], "2025-12-17 09:42:05.125 entry 2");
        for (int i = 2; i <= kEntries; ++i) {
            ASSERT_EQ(lines[static_cast<std::size_t>(i - 1)].substr(24), "entry " + std::to_string(i));
        }
        // Written in batches, not a write a line.
        EXPECT_LT(stream.writes(), kEntries / 100);
        // Once written, the journal lets them go.
        if (keep != 0) {
            EXPECT_EQ(journal.firstSeq(), kEntries - keep + 1);
        }
    }
}

// Lines reach the stream shortly after their entries, with no stop and no further entry.
TEST(JournalPrinter, AQuietEntryReachesTheStreamSoon)
{
    LogJournal journal;
    CountingStream stream;
    JournalPrinter printer(journal, stream.file());
    for (const char *text : { "one", "two" }) {
        journal.append(text);
        const auto appended = std::chrono::steady_clock::now();
        while (stream.text().find(std::string(" ") + text + "\n") == std::string::npos
            && std::chrono::steady_clock::now() - appended < 5s) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_NE(stream.text().find(std::string(" ") + text + "\n"), std::string::npos);
    }
}

// A printer whose thread sleeps for want of entries, before or after its first lines, ends when
// destroyed: the stop itself wakes the wait, which has no time limit.
TEST(JournalPrinter, AnIdlePrinterStopsWhenDestroyed)
{
    for (const bool printedBefore : { false, true }) {
        SCOPED_TRACE(printedBefore ? "after printing" : "with nothing printed");
        LogJournal journal;
        CountingStream stream;
        auto printer = std::make_unique<JournalPrinter>(journal, stream.file());
        if (printedBefore) {
            journal.append("early");
            const auto appended = std::chrono::steady_clock::now();
            while (stream.text().find(" early\n") == std::string::npos
                && std::chrono::steady_clock::now() - appended < 5s) {
                std::this_thread::sleep_for(5ms);
            }
        }
        // Long enough for the thread to be asleep in its wait.
        std::this_thread::sleep_for(100ms);
        std::atomic<bool> destroyed = false;
        std::thread destroyer([&] {
            printer.reset();
            destroyed = true;
        });
        const auto asked = std::chrono::steady_clock::now();
        while (!destroyed && std::chrono::steady_clock::now() - asked < 10s) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(destroyed) << "the printer's thread still waits";
        if (!destroyed) {
            // Entries wake the wait; the test ends rather than hang.
            journal.append("wake");
        }
        destroyer.join();
        EXPECT_EQ(stream.text().find(" early\n") != std::string::npos, printedBefore);
    }
}

} // namespace

} // namespace kelvara::sim
