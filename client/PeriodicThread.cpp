/*
 * Loops the tick on its jthread, pausing between runs in a wait that a stop request ends early.
 */
#include "PeriodicThread.h"

namespace kelvara {

PeriodicThread::PeriodicThread(std::chrono::milliseconds interval, std::function<void(std::stop_token)> tick)
    : m_thread([this, interval, tick = std::move(tick)](std::stop_token stop) {
        while (!stop.stop_requested()) {
            tick(stop);
            std::unique_lock lock(m_mutex);
            // The predicate is never true, so only the interval or a stop ends the wait.
            m_wake.wait_for(lock, stop, interval, [] { return false; });
        }
    })
{
}

PeriodicThread::~PeriodicThread()
{
    m_thread.request_stop();
    m_thread.join();
}

} // namespace kelvara
