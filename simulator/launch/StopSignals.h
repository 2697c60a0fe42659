#pragma once

#include <QObject>
#include <QTimer>

namespace kelvara::sim {

// Turns SIGINT and SIGTERM into a call of `stop` on the thread that made the watcher, which runs an
// event loop. The signal handler only sets a flag, which a timer looks at: the one thing a handler
// may safely do everywhere, without a platform's own wake-up mechanism.
class StopSignals
{
public:
    explicit StopSignals(std::function<void()> stop);
    ~StopSignals();

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

private:
    QTimer m_timer;
};

} // namespace kelvara::sim
