#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::sim {

// Threads that run tasks in the order they came. A thread is made when a task comes and none is
// free, up to `limit`, and each stays once made, so that a harness that calls again finds it
// waiting: an idle device has none, and one harness at a time needs one or two.
//
// Thread contract: run() from any thread; make, stop and destroy it on one thread, never from a
// task.
class WorkerPool
{
public:
    explicit WorkerPool(std::size_t limit);
    ~WorkerPool();

    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // `task` must not throw. After stop() it is dropped.
    void run(std::function<void()> task);
    // Lets the tasks under way finish, drops those not begun, and joins the threads.
    void stop();

    // The threads made so far, and of them those not running a task.
    std::size_t threads() const;
    std::size_t idleThreads() const;

private:
    void work();

    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0; // threads waiting for a task
};

} // namespace kelvara::sim
