#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <future>
#include <memory>
#include <mutex>
#include <set>

namespace kelvara::demo {

namespace {

std::mutex g_mutex;
std::set<const QObject *> g_receivers;

bool added(const QObject *receiver)
{
    std::lock_guard lock(g_mutex);
    return g_receivers.contains(receiver);
}

// Releases the waiting caller once its work has run or was dropped: the copy that the queued call
// holds is destroyed either way.
struct Release {
    std::promise<void> done;
    ~Release() { done.set_value(); }
};

} // namespace

void addReceiver(QObject *receiver)
{
    std::lock_guard lock(g_mutex);
    g_receivers.insert(receiver);
}

void removeReceiver(QObject *receiver)
{
    std::lock_guard lock(g_mutex);
    g_receivers.erase(receiver);
}

void runOnMainThread(QObject *receiver, const std::function<void()> &work)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // Receivers go on this thread only, so one that is added now stays for the work.
        if (added(receiver)) {
            work();
        }
        return;
    }
    auto release = std::make_shared<Release>();
    std::future<void> done = release->done.get_future();
    {
        // Posted under the lock, so that the receiver cannot go between the look and the post; the
        // call's copy of `release` is then the only one.
        std::lock_guard lock(g_mutex);
        if (!g_receivers.contains(receiver)) {
            return;
        }
        QMetaObject::invokeMethod(
            receiver, [&work, release] { work(); }, Qt::QueuedConnection);
    }
    release.reset();
    done.wait();
}

} // namespace kelvara::demo
