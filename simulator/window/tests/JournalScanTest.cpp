/*
 * Checks JournalScan, which searches a LogJournal with a LogMatcher from a given entry number,
 * forward or backward, up to a limit of matches. It hands back what it finds through a Receiver
 * callback, in parts that end with one marked finished. Parts come through the event loop, so the
 * tests wait with qWaitFor. Collected records what each scan delivered. Starting a new scan on the
 * same JournalScan must silence the one before it, even while another thread keeps appending.
 */
#include "window/JournalScan.h"
#include "device/LogJournal.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

// The largest size_t as the match limit means a scan never stops early for having found enough.
constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();

// What a scan delivered, part by part.
struct Collected {
    std::vector<std::uint64_t> matches;
    int parts = 0;
    bool finished = false;

    JournalScan::Receiver receiver()
    {
        return [this](const JournalScan::Part &part) {
            // Nothing may follow the part marked finished.
            EXPECT_FALSE(finished) << "a part after the last";
            matches.insert(matches.end(), part.matches.begin(), part.matches.end());
            ++parts;
            finished = part.finished;
        };
    }
};

void fill(LogJournal &journal, int count)
{
    for (int i = 1; i <= count; ++i) {
        // Entries are numbered from one, as the match numbers show. Every tenth entry reads "tenth
        // <n>", so entry n matches exactly when n is a multiple of 10.
        journal.append(i % 10 == 0 ? "tenth " + std::to_string(i) : "other " + std::to_string(i));
    }
}

TEST(JournalScanTest, ForwardAndBackwardDeliverTheMatchesInOrderFromWhereAsked)
{
    LogJournal journal;
    fill(journal, 50'000);
    JournalScan scan(journal);

    Collected forward;
    // "TENTH" still finds "tenth", so matching ignores case. From entry 101 the matches are 110
    // through 50000, which is (50000 - 110) / 10 + 1 = 4990 entries.
    scan.start(LogMatcher("TENTH", ""), 101, JournalScan::Direction::Forward, kEvery, forward.receiver());
    ASSERT_TRUE(QTest::qWaitFor([&] { return forward.finished; }, 10000));
    EXPECT_FALSE(scan.running());
    ASSERT_EQ(forward.matches.size(), 4990u);
    for (std::size_t i = 0; i < forward.matches.size(); ++i) {
        ASSERT_EQ(forward.matches[i], 110 + 10 * i);
    }

    Collected backward;
    // Going backward from 49999 with a limit of 2 gives the two nearest matches, newest first.
    scan.start(LogMatcher("tenth", ""), 49'999, JournalScan::Direction::Backward, 2, backward.receiver());
    ASSERT_TRUE(QTest::qWaitFor([&] { return backward.finished; }, 10000));
    EXPECT_EQ(backward.matches, (std::vector<std::uint64_t>{ 49'990, 49'980 }));

    Collected none;
    // Entries 1 to 9 hold no multiple of 10, yet the scan still ends with a finished part carrying
    // no matches.
    scan.start(LogMatcher("tenth", ""), 9, JournalScan::Direction::Backward, 1, none.receiver());
    ASSERT_TRUE(QTest::qWaitFor([&] { return none.finished; }, 10000));
    EXPECT_TRUE(none.matches.empty());
}

// A scan started anew drops what the one before had not delivered; the journal may grow meanwhile.
TEST(JournalScanTest, NewScanReplacesTheOneUnderWayWhileTheJournalGrows)
{
    LogJournal journal;
    fill(journal, 200'000);
    std::atomic<bool> stop = false;
    // Appends entries that match "tenth" while both scans run, so each scan must cope with a
    // journal that keeps growing.
    std::thread appender([&] {
        for (int i = 0; i < 200'000 && !stop; ++i) {
            journal.append("tenth appended");
        }
    });
    JournalScan scan(journal);
    Collected first;
    scan.start(LogMatcher("tenth", ""), 1, JournalScan::Direction::Forward, kEvery, first.receiver());
    // Time to post parts, which wait for the event loop; none of them may arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Collected second;
    // "other 199999" matches only entry 199999. The appended entries all read "tenth appended", so
    // they cannot match it.
    scan.start(LogMatcher("other 199999", ""), 1, JournalScan::Direction::Forward, kEvery, second.receiver());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.finished; }, 20000));
    stop = true;
    appender.join();
    // Gives any part still queued from the first scan a chance to arrive, so the count below would
    // catch it.
    QTest::qWait(50);
    EXPECT_EQ(first.parts, 0) << "a part of the replaced scan was delivered";
    EXPECT_EQ(second.matches, (std::vector<std::uint64_t>{ 199'999 }));
}

} // namespace

} // namespace kelvara::sim
