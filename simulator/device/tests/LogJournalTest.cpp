#include "device/LogJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

TEST(LogJournal, KeepsEveryEntryInOrderWithItsTime)
{
    LogJournal journal;
    EXPECT_EQ(journal.lastSeq(), 0u);
    EXPECT_FALSE(journal.at(1).has_value());
    EXPECT_EQ(journal.append("Client connected: 127.0.0.1", 1000), 1u);
    EXPECT_EQ(journal.append("", 1001), 2u);
    const std::string big(3 << 20, 'x'); // longer than a block of texts
    EXPECT_EQ(journal.append(big, 1002), 3u);
    EXPECT_EQ(journal.append("P\xC5\x99\xC3\xADjmen\xC3\xAD", 1003), 4u);

    ASSERT_EQ(journal.lastSeq(), 4u);
    const auto entries = journal.read(0, 100);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].text, "Client connected: 127.0.0.1");
    EXPECT_EQ(entries[1].text, "");
    EXPECT_EQ(entries[2].text, big);
    EXPECT_EQ(entries[3].text, "P\xC5\x99\xC3\xADjmen\xC3\xAD");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].seq, i + 1);
        EXPECT_EQ(entries[i].timeMs, static_cast<std::int64_t>(1000 + i));
    }
    EXPECT_EQ(journal.read(2, 1).at(0).text, big);
    EXPECT_TRUE(journal.read(4, 10).empty());
    EXPECT_EQ(journal.at(4)->text, entries[3].text);
    EXPECT_FALSE(journal.at(0).has_value());
    EXPECT_FALSE(journal.at(5).has_value());

    const auto before = std::chrono::system_clock::now();
    journal.append("now");
    const auto stamped = std::chrono::system_clock::time_point(std::chrono::milliseconds(journal.at(5)->timeMs));
    EXPECT_LE(std::chrono::abs(stamped - before), 1s);
}

// Many threads append at once: every entry arrives once, with its own text, and each thread's
// entries keep their order.
TEST(LogJournal, EntriesFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
    LogJournal journal;
    std::atomic<int> notified = 0;
    journal.addListener([&] { ++notified; });
    constexpr int kThreads = 8;
    constexpr int kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                journal.append("thread " + std::to_string(t) + " entry " + std::to_string(i));
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_EQ(journal.lastSeq(), static_cast<std::uint64_t>(kThreads * kEach));
    EXPECT_EQ(notified.load(), kThreads * kEach);
    std::vector<int> next(kThreads, 0);
    for (const auto &entry : journal.read(0, SIZE_MAX)) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(entry.text.c_str(), "thread %d entry %d", &t, &i), 2) << entry.text;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << entry.text;
    }
}

TEST(LogJournal, WaitsForTheNextEntryWithinItsLimit)
{
    LogJournal journal;
    journal.append("first");
    EXPECT_TRUE(journal.waitForEntryAfter(0, 0ms));
    EXPECT_FALSE(journal.waitForEntryAfter(1, 20ms));
    std::thread later([&] {
        std::this_thread::sleep_for(20ms);
        journal.append("second");
    });
    EXPECT_TRUE(journal.waitForEntryAfter(1, 10s));
    later.join();
    EXPECT_EQ(journal.at(2)->text, "second");
}

// The waits that a flag ends, with and without a time limit: each ends on an entry (true), or on its
// flag once wakeWaiters() is called (false), long before the limit; the limited one also at its limit.
TEST(LogJournal, AWaitEndsOnAnEntryOrWhenWoken)
{
    for (const bool limited : { false, true }) {
        SCOPED_TRACE(limited ? "limited" : "without a limit");
        LogJournal journal;
        journal.append("first");
        std::atomic<bool> interrupted = false;
        const auto wait = [&](std::uint64_t after) {
            return limited ? journal.waitForEntryAfter(after, 60s, interrupted)
                           : journal.waitForEntryAfter(after, interrupted);
        };
        EXPECT_TRUE(wait(0));
        if (limited) {
            EXPECT_FALSE(journal.waitForEntryAfter(1, 20ms, interrupted));
        }
        for (const bool byEntry : { true, false }) {
            SCOPED_TRACE(byEntry ? "an entry" : "woken");
            std::thread later([&] {
                std::this_thread::sleep_for(20ms);
                if (byEntry) {
                    journal.append("second");
                } else {
                    interrupted = true;
                    journal.wakeWaiters();
                }
            });
            const auto waiting = std::chrono::steady_clock::now();
            EXPECT_EQ(wait(byEntry ? 1 : 2), byEntry);
            EXPECT_LT(std::chrono::steady_clock::now() - waiting, 30s) << "not at the limit";
            later.join();
        }
        EXPECT_FALSE(wait(2)) << "a flag set before the wait ends it too";
        EXPECT_EQ(journal.lastSeq(), 2u);
    }
}

TEST(LogJournal, ARemovedListenerIsNoLongerCalled)
{
    LogJournal journal;
    int first = 0;
    int second = 0;
    const int id = journal.addListener([&] { ++first; });
    journal.addListener([&] { ++second; });
    journal.append("a");
    journal.removeListener(id);
    journal.append("b");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

// The newest `keep` entries stay readable, older ones are gone, and the numbers go on.
TEST(LogJournal, KeepsTheNewestEntriesAndNeverReusesANumber)
{
    struct Case {
        std::size_t keep;
        int appended;
        std::uint64_t firstKept;
    };
    const Case cases[] = { { 5, 3, 1 }, { 5, 5, 1 }, { 5, 6, 2 }, { 5, 20, 16 }, { 1, 4, 4 }, { 0, 50, 1 } };
    for (const Case &c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep) + ", appended " + std::to_string(c.appended));
        LogJournal journal(c.keep);
        for (int i = 1; i <= c.appended; ++i) {
            EXPECT_EQ(journal.append("entry " + std::to_string(i), i), static_cast<std::uint64_t>(i));
        }
        EXPECT_EQ(journal.lastSeq(), static_cast<std::uint64_t>(c.appended));
        EXPECT_EQ(journal.firstSeq(), c.firstKept);
        EXPECT_FALSE(journal.at(c.firstKept - 1).has_value());
        ASSERT_TRUE(journal.at(c.firstKept).has_value());
        EXPECT_EQ(journal.at(c.firstKept)->text, "entry " + std::to_string(c.firstKept));
        // Reading from before the first kept entry gives what is kept, from its first.
        const auto entries = journal.read(0, SIZE_MAX);
        ASSERT_EQ(entries.size(), c.appended - c.firstKept + 1);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].seq, c.firstKept + i);
            EXPECT_EQ(entries[i].text, "entry " + std::to_string(c.firstKept + i));
            EXPECT_EQ(entries[i].timeMs, static_cast<std::int64_t>(c.firstKept + i));
        }
    }
}

// Memory follows the number kept, not the number appended: many blocks' worth of entries, and a
// text larger than a block, leave the journal no larger than a few blocks.
TEST(LogJournal, StorageStaysBoundedWhateverIsAppended)
{
    LogJournal journal(1000);
    const std::string text(200, 'x');
    journal.append(std::string(3 << 20, 'y'));
    std::size_t largest = 0;
    for (int i = 0; i < 100'000; ++i) { // 20 MB of text
        journal.append(text);
        if (i >= 10'000) { // the large text is long gone
            largest = std::max(largest, journal.storageBytes());
        }
    }
    EXPECT_EQ(journal.lastSeq(), 100'001u);
    EXPECT_EQ(journal.firstSeq(), 99'002u);
    // Two text blocks of 1 MiB and two index blocks of 512 KiB at most.
    EXPECT_LE(largest, std::size_t{ 3 } << 20);
    EXPECT_LE(journal.storageBytes(), std::size_t{ 3 } << 20);
    EXPECT_EQ(journal.read(0, 1).at(0).text, text);
}

// Changing the limit takes effect at once; 0 keeps everything from then on.
TEST(LogJournal, TheLimitCanChange)
{
    LogJournal journal(0);
    for (int i = 0; i < 10; ++i) {
        journal.append("a");
    }
    journal.setKeep(3);
    EXPECT_EQ(journal.firstSeq(), 8u);
    journal.setKeep(0);
    for (int i = 0; i < 10; ++i) {
        journal.append("b");
    }
    EXPECT_EQ(journal.firstSeq(), 8u);
    EXPECT_EQ(journal.read(0, SIZE_MAX).size(), 13u);
}

// A hold keeps what its holder has not taken yet; once moved or released, the limit applies again.
TEST(LogJournal, AHoldKeepsTheEntriesNotYetTaken)
{
    LogJournal journal(2);
    const int hold = journal.addHold(0);
    for (int i = 0; i < 10; ++i) {
        journal.append("e");
    }
    EXPECT_EQ(journal.firstSeq(), 1u);
    journal.moveHold(hold, 6);
    EXPECT_EQ(journal.firstSeq(), 7u);
    EXPECT_EQ(journal.read(0, SIZE_MAX).front().seq, 7u);
    journal.releaseHold(hold);
    EXPECT_EQ(journal.firstSeq(), 9u);
    journal.append("e");
    EXPECT_EQ(journal.firstSeq(), 10u);
}

// A clear lets every entry go from the views, numbers going on; the log writer's hold still gets the
// entries it has not written, and they leave memory once it has.
TEST(LogJournal, AClearLetsEveryEntryGoButTheHoldersAndNumbersGoOn)
{
    LogJournal journal;
    const int hold = journal.addHold(0);
    int calls = 0;
    journal.addListener([&calls] { ++calls; });
    for (const char *text : { "one", "two", "three" }) {
        journal.append(text);
    }
    journal.moveHold(hold, 1);
    calls = 0;
    journal.clear();
    EXPECT_EQ(calls, 1) << "views are told, so that they look again";
    EXPECT_EQ(journal.lastSeq(), 3u);
    EXPECT_EQ(journal.firstSeq(), 4u);
    EXPECT_TRUE(journal.read(0, SIZE_MAX).empty());
    EXPECT_FALSE(journal.at(3).has_value());
    const auto held = journal.readHeld(1, SIZE_MAX);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].text, "two");
    EXPECT_EQ(held[1].seq, 3u);

    EXPECT_EQ(journal.append("four"), 4u);
    const auto after = journal.read(0, SIZE_MAX);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].seq, 4u);
    EXPECT_EQ(after[0].text, "four");
    EXPECT_EQ(journal.at(4)->text, "four");

    journal.moveHold(hold, 3);
    EXPECT_EQ(journal.readHeld(0, SIZE_MAX).front().seq, 4u) << "written entries leave memory";
    journal.releaseHold(hold);
    EXPECT_EQ(journal.firstSeq(), 4u);
}

} // namespace

} // namespace kelvara::sim
