#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelvara::sim {

// Hands work from any thread to the main thread and waits until the main thread has run it.
//
// Thread contract: construct it on the main thread. runAndWait() may be called from any thread;
// on the main thread it runs the work at once. drain() and drainUntil() run on the main thread
// only. The main thread takes every waiting entry in one go, so a burst of log lines costs one
// wake-up. A stop that joins threads which may be waiting here uses drainUntil(), so the main
// thread keeps serving them and nothing waits for ever.
class MainThreadHandoff
{
public:
    // `wake` is called from a worker thread when work starts waiting; it must make the main thread
    // call drain() soon (the window posts a queued call). It is called at most once per batch.
    explicit MainThreadHandoff(std::function<void()> wake);
    ~MainThreadHandoff();

    MainThreadHandoff(const MainThreadHandoff &) = delete;
    MainThreadHandoff &operator=(const MainThreadHandoff &) = delete;

    bool isMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    // Runs `work` on the main thread and returns when it has run; an exception thrown by the work
    // is rethrown here.
    void runAndWait(const std::function<void()> &work);

    // Runs every entry that is waiting now.
    void drain();

    // Keeps running waiting entries until `done()` holds. `done` is checked whenever notify() is
    // called or an entry arrives, and at least every few milliseconds.
    void drainUntil(const std::function<bool()> &done);

    // Wakes a drainUntil() so that it checks its condition again; any thread.
    void notify();

private:
    struct Entry {
        const std::function<void()> *work = nullptr;
        std::exception_ptr error;
        bool done = false;
    };

    std::deque<std::shared_ptr<Entry>> takeAll();
    static void run(Entry &entry);

    const std::thread::id m_mainThread;
    const std::function<void()> m_wake;
    std::mutex m_mutex;
    std::condition_variable m_arrived; // main thread: an entry arrived or notify() was called
    std::condition_variable m_finished; // workers: an entry was run
    std::deque<std::shared_ptr<Entry>> m_waiting;
    bool m_wakePending = false;
};

} // namespace kelvara::sim
