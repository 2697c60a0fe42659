#pragma once

#include <QString>
#include <QStringList>

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace kelvara::sim {

// The parts that the tool panels build themselves from, each named for the panels' tests.

// A table of rows that the user selects one at a time and does not edit, a column per header: no
// row numbers, the last column stretched, and Tab leaves it for the next control instead of moving
// between its cells.
QTableWidget *rowTable(QWidget *parent, const char *name, const QStringList &headers);

// Selects `row` of `table`, or nothing when it is negative.
void selectRowOrNone(QTableWidget &table, int row);

QPushButton *namedButton(QWidget *parent, const char *name, const QString &caption);

// The line where a panel tells the outcome of what the user did, wrapped; a line tall while empty,
// so that the layout does not jump when a message comes.
QLabel *messageLabel(QWidget *parent, const char *name);

} // namespace kelvara::sim
