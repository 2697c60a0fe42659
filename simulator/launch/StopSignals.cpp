#include "launch/StopSignals.h"

#include <QMetaObject>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <stdexcept>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvara::sim {

namespace {

constexpr int kSignals[] = { SIGINT, SIGTERM };

// The one watcher.
std::atomic<StopSignals *> g_watcher = nullptr;

#ifdef Q_OS_WIN

using Handler = void (*)(int);
Handler g_previous[std::size(kSignals)] = {};

extern "C" void requestStop(int signal)
{
    // The runtime resets the handler before calling it.
    std::signal(signal, requestStop);
    if (StopSignals *watcher = g_watcher.load()) {
        watcher->queueStop();
    }
}

#else

struct sigaction g_previous[std::size(kSignals)] = {};
// The write end of the watcher's pipe, for the handler.
std::atomic<int> g_wakeFd = -1;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void requestStop(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up that has not been taken: nothing is lost.
    [[maybe_unused]] const auto written = ::write(g_wakeFd.load(), &byte, 1);
    errno = savedErrno;
}

void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

#endif

} // namespace

StopSignals::StopSignals(std::function<void()> stop)
    : m_stop(std::move(stop))
{
    StopSignals *none = nullptr;
    if (!g_watcher.compare_exchange_strong(none, this)) {
        throw std::logic_error("A second StopSignals while one watches");
    }
#ifdef Q_OS_WIN
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        g_previous[i] = std::signal(kSignals[i], requestStop);
    }
#else
    if (::pipe(m_pipe) != 0) {
        g_watcher = nullptr;
        throw std::runtime_error("No pipe for the stop signals");
    }
    makeNonBlocking(m_pipe[0]);
    makeNonBlocking(m_pipe[1]);
    g_wakeFd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context, [this] { takeSignals(); });
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_WIN
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        std::signal(kSignals[i], g_previous[i]);
    }
#else
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    m_notifier.reset();
    g_wakeFd = -1;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
#endif
    g_watcher = nullptr;
}

void StopSignals::queueStop()
{
    QMetaObject::invokeMethod(
        &m_context, [this] { m_stop(); }, Qt::QueuedConnection);
}

void StopSignals::takeSignals()
{
#ifndef Q_OS_WIN
    // The bytes written so far, up to a pipe's usual size: several signals in a row make one stop.
    // Were more left, the notifier would fire again.
    char bytes[4096];
    [[maybe_unused]] const auto taken = ::read(m_pipe[0], bytes, sizeof bytes);
#endif
    m_stop();
}

} // namespace kelvara::sim
