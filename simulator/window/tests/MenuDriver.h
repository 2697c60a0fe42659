#pragma once

#include <QString>

class QMainWindow;
class QMenu;

namespace kelvara::sim {

// Opens the menu `title` of `window`'s menu bar with a mouse click and gives it once it shows;
// null (and a test failure) when there is no such menu or it does not show.
QMenu *openMenu(QMainWindow &window, const QString &title);
// Clicks the entry `entry` of a shown menu; false (and a test failure) when it has none.
bool clickEntry(QMenu &menu, const QString &entry);
// Both: opens the menu `title` and clicks its entry `entry`.
bool clickMenu(QMainWindow &window, const QString &title, const QString &entry);

} // namespace kelvara::sim
