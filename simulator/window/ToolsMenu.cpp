/*
 * Keeps one entry per registered tool panel: its menu action, the factory that makes it, and a
 * guarded pointer to the panel once made. Triggering an action opens its entry. The first open
 * creates the panel with the main window as owner; later opens only show, raise and activate it
 * again. The menu stays hidden until the first entry is added, and deletePanels destroys the
 * panels made so far.
 */
#include "window/ToolsMenu.h"

#include <QMenu>
#include <QMenuBar>

namespace kelvara::sim {

ToolsMenu::ToolsMenu(QMenuBar &bar, QWidget &owner)
    : m_owner(owner)
{
    m_menu = bar.addMenu(QStringLiteral("&Nastroje"));
    m_menu->setObjectName(QStringLiteral("MenuTools"));
    // Hidden until addToolPanel adds the first entry.
    m_menu->menuAction()->setVisible(false);
}

QAction *ToolsMenu::addToolPanel(const QString &title, const QKeySequence &shortcut, Factory factory)
{
    QAction *action = m_menu->addAction(title);
    action->setShortcut(shortcut);
    // The panel starts null, so the first trigger goes through the factory.
    m_entries.push_back(Entry{ action, std::move(factory), {} });
    const std::size_t index = m_entries.size() - 1;
    // By index: the vector may move its entries as it grows.
    QObject::connect(action, &QAction::triggered, action, [this, index] { open(m_entries[index]); });
    m_menu->menuAction()->setVisible(true);
    return action;
}

QList<QAction *> ToolsMenu::entries() const
{
    QList<QAction *> actions;
    for (const Entry &entry : m_entries) {
        actions << entry.action;
    }
    return actions;
}

QWidget *ToolsMenu::panel(const QAction *action) const
{
    for (const Entry &entry : m_entries) {
        if (entry.action == action) {
            return entry.panel;
        }
    }
    return nullptr;
}

void ToolsMenu::open(Entry &entry)
{
    if (!entry.panel) {
        entry.panel = entry.factory(&m_owner);
        // A factory returning null leaves the entry unopened, and the next trigger calls the
        // factory again.
        if (!entry.panel) {
            return;
        }
        // A panel of its own beside the main window, never modal.
        entry.panel->setWindowFlag(Qt::Window);
        entry.panel->setWindowModality(Qt::NonModal);
        // A panel with no title of its own takes the entry's title without its '&' mnemonic mark,
        // e.g. "S&cenar" becomes "Scenar".
        if (entry.panel->windowTitle().isEmpty()) {
            entry.panel->setWindowTitle(entry.action->text().remove(QLatin1Char('&')));
        }
    }
    entry.panel->show();
    entry.panel->raise();
    entry.panel->activateWindow();
}

void ToolsMenu::deletePanels()
{
    for (Entry &entry : m_entries) {
        // The panel is a QPointer, so one already deleted reads as null, and deleting null does
        // nothing. After this, each pointer is null, so a later trigger would make a fresh panel.
        delete entry.panel;
    }
}

} // namespace kelvara::sim
