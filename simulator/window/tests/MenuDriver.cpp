/*
 * Drives a main window's menus the way a user does, by mouse clicks. An entry is opened only after
 * its menu has shown. Menus and entries are found by their exact text, ampersand included. Each
 * failure is reported as a test failure and a null or false result, so callers can stop at once.
 */
#include "window/tests/MenuDriver.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace kelvara::sim {

namespace {

// Gives the first action whose text equals `text` exactly, ampersand included, or null.
QAction *actionNamed(const QList<QAction *> &actions, const QString &text)
{
    for (QAction *action : actions) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

QMenu *openMenu(QMainWindow &window, const QString &title)
{
    QMenuBar *bar = window.menuBar();
    QAction *action = actionNamed(bar->actions(), title);
    if (action == nullptr || action->menu() == nullptr) {
        ADD_FAILURE() << "no menu " << title.toStdString();
        return nullptr;
    }
    // The click lands on the centre of the title's place on the bar.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
    QMenu *menu = action->menu();
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, 2000)) {
        ADD_FAILURE() << "the menu " << title.toStdString() << " did not show";
        return nullptr;
    }
    return menu;
}

bool clickEntry(QMenu &menu, const QString &entry)
{
    QAction *action = actionNamed(menu.actions(), entry);
    if (action == nullptr) {
        ADD_FAILURE() << "no entry " << entry.toStdString();
        // The open menu is closed, so that no popup is left open for what runs next.
        menu.close();
        return false;
    }
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
    return true;
}

bool clickMenu(QMainWindow &window, const QString &title, const QString &entry)
{
    QMenu *menu = openMenu(window, title);
    return menu != nullptr && clickEntry(*menu, entry);
}

} // namespace kelvara::sim
