#pragma once

#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kelvara::sim {

// The Tools menu ("Nastroje") of the main window: the tool panels registered with it, each opened
// by its entry or its shortcut as a window of its own that is not modal (the device goes on while
// it is open). A panel is made the first time it is opened and shown again afterwards. The menu is
// not shown while no panel is registered.
class ToolsMenu
{
public:
    // Makes the panel; `owner` is the main window, which the panel should take as parent.
    using Factory = std::function<QWidget *(QWidget *owner)>;

    ToolsMenu(QMenuBar &bar, QWidget &owner);

    ToolsMenu(const ToolsMenu &) = delete;
    ToolsMenu &operator=(const ToolsMenu &) = delete;

    // Adds an entry; returns its action (triggering it opens the panel).
    QAction *addToolPanel(const QString &title, const QKeySequence &shortcut, Factory factory);
    QMenu *menu() const { return m_menu; }
    QList<QAction *> entries() const;
    // The panel of entry `action` once opened; null before.
    QWidget *panel(const QAction *action) const;
    // Deletes the panels opened; before the device that they show goes.
    void deletePanels();

private:
    struct Entry {
        QAction *action = nullptr;
        Factory factory;
        QPointer<QWidget> panel;
    };
    void open(Entry &entry);

    QWidget &m_owner;
    QMenu *m_menu = nullptr;
    std::vector<Entry> m_entries;
};

} // namespace kelvara::sim
