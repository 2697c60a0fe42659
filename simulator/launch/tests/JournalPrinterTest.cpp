#include "launch/JournalPrinter.h"
#include "device/LogJournal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// A stream that keeps what is written to it and counts the writes that reach it; past `capacity`
// bytes it is full, as a disk can be.
class CountingStream
{
public:
    explicit CountingStream(std::size_t capacity = SIZE_MAX)
        : m_capacity(capacity)
    {
        cookie_io_functions_t functions{};
        functions.write = [](void *cookie, const char *bytes, std::size_t size) -> ssize_t {
            auto *self = static_cast<CountingStream *>(cookie);
            if (size > self->m_capacity - self->m_text.size()) {
                errno = ENOSPC;
                return -1;
            }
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
    const std::size_t m_capacity;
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

// A stream that fills up: the first failed write is told once, with the stream's name and the
// reason; nothing more is written, and the journal keeps no entry for the printer any more.
TEST(JournalPrinter, AFailedWriteIsToldOnceAndHoldsNothingBack)
{
    LogJournal journal(10);
    CountingStream stream(100);
    std::mutex mutex;
    std::vector<std::string> faults;
    {
        JournalPrinter printer(journal, stream.file(), "/var/log/kelvara.log", [&](const std::string &fault) {
            std::lock_guard lock(mutex);
            faults.push_back(fault);
        });
        const auto told = [&] {
            std::lock_guard lock(mutex);
            return !faults.empty();
        };
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; !told() && std::chrono::steady_clock::now() - start < 5s; ++i) {
            journal.append("entry " + std::to_string(i));
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(told());
        const std::uint64_t last = journal.lastSeq();
        for (int i = 0; i < 100; ++i) {
            journal.append("after the fault");
        }
        while (journal.firstSeq() <= last + 90 && std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(journal.firstSeq(), last + 91) << "the journal keeps its newest 10 only";
    }
    EXPECT_EQ(faults, std::vector<std::string>{ "/var/log/kelvara.log: cannot be written: No space left on device" });
    EXPECT_LE(stream.text().size(), 100u);
    EXPECT_EQ(stream.text().find("after the fault"), std::string::npos);
}

} // namespace

} // namespace kelvara::sim
