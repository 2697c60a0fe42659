#include "launch/StopSignals.h"

#include <atomic>
#include <csignal>

namespace kelvara::sim {

namespace {

// Short enough that a stop is seen at once by a person or a script, long enough to cost nothing.
constexpr int kCheckIntervalMs = 50;

std::atomic<bool> g_stopRequested = false;

extern "C" void requestStop(int)
{
    g_stopRequested = true;
}

} // namespace

StopSignals::StopSignals(std::function<void()> stop)
{
    g_stopRequested = false;
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QObject::connect(&m_timer, &QTimer::timeout, [stop = std::move(stop)] {
        if (g_stopRequested.exchange(false)) {
            stop();
        }
    });
    m_timer.start(kCheckIntervalMs);
}

StopSignals::~StopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace kelvara::sim
