#include "net/MainThreadHandoff.h"

#include <chrono>
#include <utility>

namespace kelvara::sim {

MainThreadHandoff::MainThreadHandoff(std::function<void()> wake)
    : m_mainThread(std::this_thread::get_id())
    , m_wake(std::move(wake))
{
}

MainThreadHandoff::~MainThreadHandoff()
{
    // Whoever still waits is served before the queue goes away.
    drain();
}

void MainThreadHandoff::runAndWait(const std::function<void()> &work)
{
    if (isMainThread()) {
        work();
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->work = &work;
    bool wakeNow = false;
    {
        std::unique_lock lock(m_mutex);
        m_waiting.push_back(entry);
        wakeNow = !m_wakePending;
        m_wakePending = true;
        m_arrived.notify_all();
    }
    if (wakeNow) {
        m_wake();
    }
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return entry->done; });
    if (entry->error) {
        std::rethrow_exception(entry->error);
    }
}

std::deque<std::shared_ptr<MainThreadHandoff::Entry>> MainThreadHandoff::takeAll()
{
    std::unique_lock lock(m_mutex);
    m_wakePending = false;
    return std::exchange(m_waiting, {});
}

void MainThreadHandoff::run(Entry &entry)
{
    try {
        (*entry.work)();
    } catch (...) {
        entry.error = std::current_exception();
    }
}

void MainThreadHandoff::drain()
{
    auto batch = takeAll();
    if (batch.empty()) {
        return;
    }
    for (auto &entry : batch) {
        run(*entry);
    }
    std::unique_lock lock(m_mutex);
    for (auto &entry : batch) {
        entry->done = true;
    }
    // Let go of the entries before any worker can see them done: each worker then holds the last
    // reference to its entry, so an error it rethrows is freed on its own thread, after the lock
    // that ordered it, and not here while it may still be read there.
    batch.clear();
    m_finished.notify_all();
}

void MainThreadHandoff::drainUntil(const std::function<bool()> &done)
{
    using namespace std::chrono_literals;
    while (!done()) {
        drain();
        std::unique_lock lock(m_mutex);
        if (m_waiting.empty()) {
            m_arrived.wait_for(lock, 5ms);
        }
    }
    drain();
}

void MainThreadHandoff::notify()
{
    std::unique_lock lock(m_mutex);
    m_arrived.notify_all();
}

} // namespace kelvara::sim
