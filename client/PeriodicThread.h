#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kelvara {

// Runs `tick` on a thread of its own at once and then again `interval` after each run ended,
// until destroyed. The destructor asks the tick to stop through its stop token and joins the
// thread, so a tick must end soon when asked (and must never wait for the destroying thread).
class PeriodicThread
{
public:
    PeriodicThread(std::chrono::milliseconds interval, std::function<void(std::stop_token)> tick);
    ~PeriodicThread();

    PeriodicThread(const PeriodicThread &) = delete;
    PeriodicThread &operator=(const PeriodicThread &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: starts once the rest is ready, ends before it goes
};

} // namespace kelvara
