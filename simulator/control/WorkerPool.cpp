#include "control/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace kelvara::sim {

WorkerPool::WorkerPool(std::size_t limit)
    : m_limit(std::max<std::size_t>(limit, 1))
{
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
        threads.swap(m_threads);
    }
    m_arrived.notify_all();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

void WorkerPool::run(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return;
        }
        m_tasks.push_back(std::move(task));
        // A task that finds every thread busy gets a new one, while the limit allows; past it, it
        // waits for the first to be free.
        if (m_idle < m_tasks.size() && m_threads.size() < m_limit) {
            try {
                m_threads.emplace_back([this] { work(); });
                ++m_idle;
            } catch (const std::system_error &) {
                // The system refuses a thread now: the threads there are take the task in turn.
            }
        }
    }
    m_arrived.notify_one();
}

std::size_t WorkerPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

std::size_t WorkerPool::idleThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_arrived.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_stopping) {
            --m_idle;
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        --m_idle;
        lock.unlock();
        task();
        lock.lock();
        ++m_idle;
    }
}

} // namespace kelvara::sim
