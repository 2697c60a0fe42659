/*
 * Builds the widgets the tool panels are made of, each created with the caller's widget as parent
 * and given its object name from a Latin-1 C string, so panels and their tests find them by that
 * name.
 */
#include "window/PanelParts.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace kelvara::sim {

QTableWidget *rowTable(QWidget *parent, const char *name, const QStringList &headers)
{
    // Starts with no rows; the column count is taken from the headers.
    auto *table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    // Whole rows, one at a time, and no edit triggers: a click or a key selects a row and never
    // opens an editor.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

void selectRowOrNone(QTableWidget &table, int row)
{
    // A negative row clears any selection instead of being passed to selectRow.
    if (row >= 0) {
        table.selectRow(row);
    } else {
        table.clearSelection();
    }
}

QPushButton *namedButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QLabel *messageLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setMinimumHeight(label->fontMetrics().height());
    return label;
}

} // namespace kelvara::sim
