#pragma once

#include "window/JournalScan.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvara::sim {

class LogJournal;
class LogView;

// The log's find box, a window of its own that is not modal: the text to find, "Dalsi" and
// "Predchozi". The line found is selected in the log view and scrolled into view; the search
// begins after (before) the selected line, or at the first (last) line when none is selected, and
// does not wrap. Letters A to Z match in either case.
//
// The search runs beside the window (JournalScan), so a find over a million entries never holds
// the window up; a new find stops the one under way.
class LogFindBox : public QWidget
{
public:
    LogFindBox(LogJournal &journal, LogView &view, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    // Whether a search was started (there is a text to find).
    bool findNext();
    bool findPrevious();
    bool searching() const { return m_scan.running(); }
    // "Radek N", "Nenalezeno" or "Hledam...".
    QString resultText() const;

private:
    bool find(JournalScan::Direction direction);
    void found(const JournalScan::Part &part);

    LogJournal &m_journal;
    LogView &m_view;
    JournalScan m_scan;
    QLineEdit *m_text = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_previous = nullptr;
    QLabel *m_result = nullptr;
};

} // namespace kelvara::sim
