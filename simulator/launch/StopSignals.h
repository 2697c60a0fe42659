#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace kelvara::sim {

// Turns SIGINT and SIGTERM into a call of `stop` on the thread that made the watcher, which runs an
// event loop. Nothing runs while no signal comes, so an idle device is not woken: on POSIX systems
// the handler writes a byte to a pipe (one of the few things a handler may do) whose read end the
// event loop watches; on Windows, where the runtime calls the handler on a thread of its own, the
// handler queues the call to the watcher's thread. One watcher at a time; the destructor puts the
// handlers back that were there before.
class StopSignals
{
public:
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Queues a call of `stop` to the watcher's thread; any thread (the Windows handler's).
    void queueStop();

private:
    void takeSignals();

    std::function<void()> m_stop;
    QObject m_context; // the watcher's thread, for the queued call
    int m_pipe[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kelvara::sim
