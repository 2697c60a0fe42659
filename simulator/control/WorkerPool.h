#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvara::sim {

// A fixed number of threads that run tasks in the order they came.
//
// Thread contract: run() from any thread; make, stop and destroy it on one thread, never from a
// task.
class WorkerPool
{
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();

    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // `task` must not throw. After stop() it is dropped.
    void run(std::function<void()> task);
    // Lets the tasks under way finish, drops those not begun, and joins the threads.
    void stop();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kelvara::sim
