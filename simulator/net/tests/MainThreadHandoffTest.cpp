/*
 * Tests MainThreadHandoff. runAndWait on the main thread runs its work inline. Work from worker
 * threads is run on the main thread by drainUntil, with wake-ups through the constructor's
 * callback. An exception from the work is rethrown in the waiting thread.
 */
#include "net/MainThreadHandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

TEST(MainThreadHandoff, RunsWorkAtOnceOnTheMainThread)
{
    // The callback fails the test if called, so inline work on the main thread must not wake
    // anything.
    MainThreadHandoff handoff([] { FAIL() << "no wake-up is needed on the main thread"; });
    int runs = 0;
    handoff.runAndWait([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST(MainThreadHandoff, RunsWorkersEntriesOnTheMainThreadAndReleasesThem)
{
    std::atomic<int> wakes = 0;
    MainThreadHandoff handoff([&] { ++wakes; });
    const auto mainThread = std::this_thread::get_id();

    constexpr int kWorkers = 8;
    constexpr int kEntriesEach = 200;
    // Not synchronised: a push from a worker thread would race, and -1 marks an entry that ran off
    // the main thread.
    std::vector<int> ranOnMain; // touched only on the main thread
    std::atomic<int> finished = 0;
    std::vector<std::thread> threads;
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kEntriesEach; ++i) {
                handoff.runAndWait([&] { ranOnMain.push_back(std::this_thread::get_id() == mainThread ? w : -1); });
            }
            ++finished;
            // After its last entry a worker hands off nothing more, so this notify prompts the
            // main thread to check finished again.
            handoff.notify();
        });
    }
    handoff.drainUntil([&] { return finished == kWorkers; });
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_EQ(ranOnMain.size(), static_cast<std::size_t>(kWorkers * kEntriesEach));
    for (int value : ranOnMain) {
        EXPECT_GE(value, 0) << "an entry ran off the main thread";
    }
    EXPECT_GE(wakes.load(), 1);
    // Wake-ups may be merged: at least one, and at most one per entry, 8 × 200 = 1600.
    EXPECT_LE(wakes.load(), kWorkers * kEntriesEach);
}

TEST(MainThreadHandoff, RethrowsTheWorksErrorInTheWaitingThread)
{
    MainThreadHandoff handoff([] {});
    std::atomic<bool> finished = false;
    std::string caught;
    std::thread worker([&] {
        try {
            // The throw happens on the main thread inside drainUntil and reaches this catch.
            handoff.runAndWait([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error &error) {
            caught = error.what();
        }
        finished = true;
    });
    handoff.drainUntil([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(caught, "boom");
}

} // namespace

} // namespace kelvara::sim
