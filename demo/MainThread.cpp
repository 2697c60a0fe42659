#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

void runOnMainThread(const std::function<void()> &work)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        application, [&work] { work(); }, Qt::BlockingQueuedConnection);
}
