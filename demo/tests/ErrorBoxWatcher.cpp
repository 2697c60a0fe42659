/*
 * Every 10 ms on the Qt event loop, finds each visible message box, records its caption, text and
 * icon, and clicks its first button.
 */
#include "ErrorBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>

namespace kelvara::demo {

ErrorBoxWatcher::ErrorBoxWatcher()
{
    // The timer fires only while the event loop runs, for example during QTest waits.
    QObject::connect(&FTimer, &QTimer::timeout, [this] { closeOpenBoxes(); });
    FTimer.start(10);
}

void ErrorBoxWatcher::closeOpenBoxes()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box != nullptr && box->isVisible()) {
            FBoxes.push_back({ box->windowTitle(), box->text(), box->icon() });
            box->buttons().first()->click();
        }
    }
}

} // namespace kelvara::demo
