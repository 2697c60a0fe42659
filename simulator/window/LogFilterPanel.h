#pragma once

#include "window/JournalScan.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;

namespace kelvara::sim {

class LogJournal;
class LogMatchesModel;
class LogView;

// The log's filter, a window of its own that is not modal: the entries that name a client address
// and hold a text (either may be left empty), one row each, followed as the log grows. A double
// click on a row selects its line in the log view.
//
// Typing does not scan at each key: the scan starts once the fields have been still for a moment,
// runs beside the window (JournalScan) and fills the list as it goes; a change stops the scan under
// way. Afterwards the entries appended are looked at a batch at a time.
class LogFilterPanel : public QWidget
{
public:
    LogFilterPanel(LogJournal &journal, LogView &view, QWidget *parent = nullptr);

    // The texts of the entries picked so far (the list shows them as it is scrolled).
    QStringList rows() const;
    // Whether a scan runs or waits to start.
    bool busy() const;
    // "Nalezeno: N" once done, "Hledam..." before.
    QString countText() const;

private:
    void restart();
    void followJournal();
    void received(const JournalScan::Part &part);

    LogJournal &m_journal;
    LogView &m_view;
    JournalScan m_scan;
    LogMatchesModel *m_model = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_text = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_count = nullptr;
    QTimer m_settle; // the fields have been still long enough
    QTimer m_follow; // looks for entries appended since the last scan
    LogMatcher m_matcher;
    std::uint64_t m_reached = 0; // the last entry looked at
    std::uint64_t m_found = 0;
};

} // namespace kelvara::sim
