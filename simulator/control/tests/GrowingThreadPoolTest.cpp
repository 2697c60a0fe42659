#include "control/GrowingThreadPool.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Requests that wait until the test lets them end.
struct HeldRequests {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> ended = 0;

    std::function<void()> request()
    {
        return [this] {
            ++started;
            released.wait();
            ++ended;
        };
    }
};

// No thread while nothing is asked; one for each request that finds none waiting, up to the limit;
// a request past it waits for a thread, and shutting down serves what waits and joins every thread.
TEST(GrowingThreadPool, MakesThreadsAsRequestsComeUpToItsLimit)
{
    HeldRequests held;
    GrowingThreadPool pool(4);
    EXPECT_EQ(pool.threads(), 0u);
    for (int i = 0; i < 4; ++i) {
        pool.enqueue(held.request());
    }
    ASSERT_TRUE(testing::waitUntil([&] { return held.started == 4; }, 10s)) << held.started << " started";
    EXPECT_EQ(pool.threads(), 4u);
    pool.enqueue(held.request());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.started, 4) << "a fifth request waits for one of the four threads";
    EXPECT_EQ(pool.threads(), 4u);
    held.release.set_value();
    ASSERT_TRUE(testing::waitUntil([&] { return held.ended == 5; }, 10s)) << held.ended << " ended";
    pool.shutdown();
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(GrowingThreadPool, ShuttingDownServesTheRequestsStillQueued)
{
    HeldRequests held;
    std::atomic<int> served = 0;
    GrowingThreadPool pool(1);
    pool.enqueue(held.request());
    ASSERT_TRUE(testing::waitUntil([&] { return held.started == 1; }, 10s));
    for (int i = 0; i < 3; ++i) {
        pool.enqueue([&] { ++served; });
    }
    std::thread stopping([&] { pool.shutdown(); });
    // The pool lets go of its threads as the shutdown begins: release the held request only then.
    ASSERT_TRUE(testing::waitUntil([&] { return pool.threads() == 0; }, 10s));
    EXPECT_EQ(served, 0);
    held.release.set_value();
    stopping.join();
    EXPECT_EQ(held.ended, 1);
    EXPECT_EQ(served, 3);
}

// A request that finds a thread free is served by it: requests one after another keep to one thread.
TEST(GrowingThreadPool, RequestsOneAfterAnotherKeepToOneThread)
{
    GrowingThreadPool pool(16);
    for (int i = 0; i < 50; ++i) {
        std::promise<void> done;
        pool.enqueue([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        // The thread is on its way back once the request has ended.
        ASSERT_TRUE(testing::waitUntil([&] { return pool.idleThreads() == pool.threads(); }, 10s, 1ms));
    }
    EXPECT_EQ(pool.threads(), 1u);
}

} // namespace

} // namespace kelvara::sim
