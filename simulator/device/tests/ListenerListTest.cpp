#include "device/ListenerList.h"

#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// Every listener hears each call with its arguments, in the order they were added; a removed one
// hears nothing more and the others go on.
TEST(ListenerList, CallsEveryListenerUntilItIsRemoved)
{
    ListenerList<int, const std::string &> listeners;
    std::vector<std::string> heard;
    const int first
        = listeners.add([&](int n, const std::string &text) { heard.push_back("a" + std::to_string(n) + text); });
    const int second
        = listeners.add([&](int n, const std::string &text) { heard.push_back("b" + std::to_string(n) + text); });
    EXPECT_NE(first, second);
    listeners.call(1, "x");
    listeners.remove(first);
    listeners.remove(first);
    listeners.call(2, "y");
    listeners.remove(second);
    listeners.call(3, "z");
    EXPECT_EQ(heard, (std::vector<std::string>{ "a1x", "b1x", "b2y" }));
    EXPECT_NE(listeners.add([](int, const std::string &) {}), first) << "an id is never given again";
}

// Calls from two threads run side by side (each waits here for the other to be inside), and
// remove() returns only once the call that runs the listener has ended.
TEST(ListenerList, CallsRunTogetherAndRemovingWaitsForThem)
{
    ListenerList<> listeners;
    std::atomic<int> inside = 0;
    std::atomic<bool> release = false;
    const int id = listeners.add([&] {
        ++inside;
        testing::waitUntil([&] { return inside == 2 && release; }, 10s, 1ms);
    });
    std::thread one([&] { listeners.call(); });
    std::thread two([&] { listeners.call(); });
    const bool together = testing::waitUntil([&] { return inside == 2; }, 10s, 1ms);
    EXPECT_TRUE(together) << "the calls ran one after the other";

    auto removed = std::async(std::launch::async, [&] { listeners.remove(id); });
    if (together) {
        EXPECT_EQ(removed.wait_for(50ms), std::future_status::timeout) << "removed while its call was running";
    }
    release = true;
    one.join();
    two.join();
    EXPECT_EQ(removed.wait_for(10s), std::future_status::ready);
    listeners.call();
    EXPECT_EQ(inside, 2);
}

} // namespace

} // namespace kelvara::sim
