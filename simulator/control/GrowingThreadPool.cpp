#include "control/GrowingThreadPool.h"

#include <system_error>
#include <utility>

namespace kelvara::sim {

GrowingThreadPool::GrowingThreadPool(std::size_t limit)
    : m_limit(limit)
{
}

GrowingThreadPool::~GrowingThreadPool()
{
    shutdown();
}

void GrowingThreadPool::enqueue(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
        if (m_queue.size() > m_idle && m_threads.size() < m_limit) {
            try {
                m_threads.emplace_back([this] { serve(); });
                // Free from its start: the next request counts on it rather than making another.
                ++m_idle;
            } catch (const std::system_error &) {
                // No thread to be had now (a limit of the system): the request waits for one of
                // those there are, or for the thread that a later request makes.
            }
        }
    }
    m_wake.notify_one();
}

void GrowingThreadPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

std::size_t GrowingThreadPool::threads() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

std::size_t GrowingThreadPool::idleThreads() const
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}

void GrowingThreadPool::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) {
            return; // stopping, and nothing left to serve
        }
        std::function<void()> work = std::move(m_queue.front());
        m_queue.pop_front();
        --m_idle;
        lock.unlock();
        work();
        lock.lock();
        ++m_idle;
    }
}

} // namespace kelvara::sim
