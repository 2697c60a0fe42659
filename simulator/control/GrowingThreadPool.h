#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::sim {

// The control API's request threads: one is made when a request comes and none waits for it, up to
// `limit`, and each stays once made, so that a harness that calls again finds it waiting. An idle
// device has none (the HTTP library's own pool starts all of them at once: 16 of an idle device's
// 21 threads, each with its stack, made before the device answered its first request).
//
// Thread contract: enqueue() and shutdown() from any thread; shutdown() runs the requests still
// queued, then joins every thread.
class GrowingThreadPool : public httplib::TaskQueue
{
public:
    explicit GrowingThreadPool(std::size_t limit);
    ~GrowingThreadPool() override;

    GrowingThreadPool(const GrowingThreadPool &) = delete;
    GrowingThreadPool &operator=(const GrowingThreadPool &) = delete;

    void enqueue(std::function<void()> work) override;
    void shutdown() override;

    // The threads made so far, and of them those not serving a request.
    std::size_t threads() const;
    std::size_t idleThreads() const;

private:
    void serve();

    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0; // threads not serving a request
    bool m_stopping = false;
};

} // namespace kelvara::sim
