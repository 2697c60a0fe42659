/*
 * A 10 ms timer sweeps the top-level widgets, records each visible message box's title, text and
 * icon, and closes it; waitForBox serves events until anything has been recorded.
 */
#include "testsupport/ErrorBoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace kelvara::testing {

ErrorBoxWatcher::ErrorBoxWatcher()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { closeOpenBoxes(); });
    m_timer.start(10);
}

bool ErrorBoxWatcher::waitForBox(std::chrono::milliseconds limit)
{
    return QTest::qWaitFor([this] { return !m_boxes.empty(); }, static_cast<int>(limit.count()));
}

void ErrorBoxWatcher::closeOpenBoxes()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        // Skipping hidden boxes keeps a box that was already recorded and closed from being noted
        // again on the next tick.
        if (box == nullptr || !box->isVisible()) {
            continue;
        }
        m_boxes.push_back({ box->windowTitle(), box->text(), box->icon() });
        const auto buttons = box->buttons();
        if (buttons.isEmpty()) {
            box->done(0);
        } else {
            buttons.first()->click();
        }
    }
}

} // namespace kelvara::testing
