#pragma once

#include <QString>
#include <QTableWidgetItem>

namespace kelvara::sim {

// A table cell that the user selects but does not edit.
inline QTableWidgetItem *readOnlyCell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace kelvara::sim
