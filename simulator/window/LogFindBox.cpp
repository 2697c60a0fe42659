/*
 * Finds the next or previous entry holding a text, starting from the log view's selection, and
 * selects its line. find turns the selection into the journal seq to start from, then starts a
 * JournalScan limited to one match. found takes the finished part and maps its match back to a
 * line in the view.
 */
#include "window/LogFindBox.h"

#include "device/LogJournal.h"
#include "window/LogView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

namespace kelvara::sim {

LogFindBox::LogFindBox(LogJournal &journal, LogView &view, QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , m_journal(journal)
    , m_view(view)
    , m_scan(journal)
{
    setObjectName(QStringLiteral("LogFindBox"));
    setWindowTitle(QStringLiteral("Hledat v logu"));
    auto *label = new QLabel(QStringLiteral("&Hledat:"), this);
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("FindText"));
    label->setBuddy(m_text);
    m_next = new QPushButton(QStringLiteral("&Dalsi"), this);
    m_next->setObjectName(QStringLiteral("FindNext"));
    m_next->setDefault(true);
    m_previous = new QPushButton(QStringLiteral("&Predchozi"), this);
    m_previous->setObjectName(QStringLiteral("FindPrevious"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("FindResult"));
    // Wide enough for "Radek" and a ten-digit line number, so the box keeps its width as the
    // result changes.
    m_result->setMinimumWidth(m_result->fontMetrics().horizontalAdvance(QStringLiteral("Radek 0000000000")));

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_text, 1);
    layout->addWidget(m_next);
    layout->addWidget(m_previous);
    layout->addWidget(m_result);

    connect(m_text, &QLineEdit::returnPressed, this, [this] { findNext(); });
    connect(m_next, &QPushButton::clicked, this, [this] { findNext(); });
    connect(m_previous, &QPushButton::clicked, this, [this] { findPrevious(); });
    // F3 and Shift+F3 are the main window's: its shortcuts count in its tool windows too.
    auto *closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the box only while the focus is inside it.
    closeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
}

void LogFindBox::setText(const QString &text)
{
    m_text->setText(text);
}

QString LogFindBox::text() const
{
    return m_text->text();
}

QString LogFindBox::resultText() const
{
    return m_result->text();
}

bool LogFindBox::findNext()
{
    return find(JournalScan::Direction::Forward);
}

bool LogFindBox::findPrevious()
{
    return find(JournalScan::Direction::Backward);
}

bool LogFindBox::find(JournalScan::Direction direction)
{
    // An empty text starts no search and leaves the result label as it was.
    if (m_text->text().isEmpty()) {
        return false;
    }
    // Every entry taken in, so that lines and entries agree.
    m_view.refresh();
    const bool forward = direction == JournalScan::Direction::Forward;
    std::uint64_t from = 0;
    if (m_view.selectionStart() >= 0) {
        const std::int64_t line = forward ? m_view.selectionEnd() : m_view.selectionStart();
        // Line 0 holds no entry: the search begins at the first one, or has nothing before it.
        const std::uint64_t selected = m_view.entryOfLine(line);
        from = forward ? (selected == 0 ? m_view.entryOfLine(1) : selected + 1) : (selected == 0 ? 0 : selected - 1);
    } else {
        from = forward ? m_view.entryOfLine(1) : m_journal.lastSeq();
    }
    m_result->setText(QStringLiteral("Hledam..."));
    // The matcher's address part stays empty, and a limit of 1 ends the scan at its first match.
    m_scan.start(LogMatcher(m_text->text().toStdString(), {}), from, direction, 1,
        [this](const JournalScan::Part &part) { found(part); });
    return true;
}

void LogFindBox::found(const JournalScan::Part &part)
{
    // Only the finished part is used; the parts before it are ignored.
    if (!part.finished) {
        return;
    }
    if (part.matches.empty()) {
        m_result->setText(QStringLiteral("Nenalezeno"));
        return;
    }
    // The view takes in entries again, since the match may be an entry appended after the search
    // began.
    m_view.refresh();
    const std::int64_t line = m_view.lineOfEntry(part.matches.front());
    if (line < 0) {
        // Let go by the journal while the search ran.
        m_result->setText(QStringLiteral("Nenalezeno"));
        return;
    }
    m_view.goToLine(line);
    m_result->setText(QStringLiteral("Radek %1").arg(line));
}

} // namespace kelvara::sim
