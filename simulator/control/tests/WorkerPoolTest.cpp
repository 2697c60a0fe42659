#include "control/WorkerPool.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test lets them end.
struct HeldTasks {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> ended = 0;

    std::function<void()> task()
    {
        return [this] {
            ++started;
            released.wait();
            ++ended;
        };
    }
};

// No thread while nothing is asked; one for each task that finds none free, up to the limit; a task
// past it waits for a thread.
TEST(WorkerPool, MakesThreadsAsTasksComeUpToItsLimit)
{
    HeldTasks held;
    WorkerPool pool(4);
    EXPECT_EQ(pool.threads(), 0u);
    for (int i = 0; i < 4; ++i) {
        pool.run(held.task());
    }
    ASSERT_TRUE(testing::waitUntil([&] { return held.started == 4; }, 10s)) << held.started << " started";
    EXPECT_EQ(pool.threads(), 4u);
    pool.run(held.task());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.started, 4) << "a fifth task waits for one of the four threads";
    EXPECT_EQ(pool.threads(), 4u);
    held.release.set_value();
    ASSERT_TRUE(testing::waitUntil([&] { return held.ended == 5; }, 10s)) << held.ended << " ended";
    pool.stop();
    EXPECT_EQ(pool.threads(), 0u);
}

// A stop lets the task under way end and drops those that wait.
TEST(WorkerPool, StopDropsTheTasksNotBegun)
{
    HeldTasks held;
    std::atomic<int> ran = 0;
    WorkerPool pool(1);
    pool.run(held.task());
    ASSERT_TRUE(testing::waitUntil([&] { return held.started == 1; }, 10s));
    for (int i = 0; i < 3; ++i) {
        pool.run([&] { ++ran; });
    }
    std::thread stopping([&] { pool.stop(); });
    ASSERT_TRUE(testing::waitUntil([&] { return pool.threads() == 0; }, 10s));
    held.release.set_value();
    stopping.join();
    EXPECT_EQ(held.ended, 1);
    EXPECT_EQ(ran, 0);
    pool.run([&] { ++ran; });
    EXPECT_EQ(ran, 0) << "after a stop a task is dropped";
}

// A task that finds a thread free is run by it: tasks one after another keep to one thread.
TEST(WorkerPool, TasksOneAfterAnotherKeepToOneThread)
{
    WorkerPool pool(16);
    for (int i = 0; i < 50; ++i) {
        std::promise<void> done;
        pool.run([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
        // The thread is on its way back once the task has ended.
        ASSERT_TRUE(testing::waitUntil([&] { return pool.idleThreads() == pool.threads(); }, 10s, 1ms));
    }
    EXPECT_EQ(pool.threads(), 1u);
}

} // namespace

} // namespace kelvara::sim
