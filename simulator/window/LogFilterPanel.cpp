/*
 * Filters the journal in a window of its own. A change to either field starts m_settle, whose
 * timeout calls restart; restart builds a LogMatcher, clears the list and scans forward from the
 * first kept entry with no limit on matches. received adds each part's matches and moves m_reached
 * on. m_follow's followJournal then scans from just past m_reached whenever no scan runs.
 */
#include "window/LogFilterPanel.h"

#include "device/LogJournal.h"
#include "window/LogMatchesModel.h"
#include "window/LogView.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QVBoxLayout>

#include <limits>

namespace kelvara::sim {

namespace {

// How long the fields stay still before a scan starts.
constexpr int kFieldsStillMs = 250;
// The interval of m_follow: how often followJournal checks for new entries. A check is skipped
// while a scan still runs.
constexpr int kFilterFollowMs = 500;

} // namespace

LogFilterPanel::LogFilterPanel(LogJournal &journal, LogView &view, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_journal(journal)
    , m_view(view)
    , m_scan(journal)
{
    setObjectName(QStringLiteral("LogFilterPanel"));
    setWindowTitle(QStringLiteral("Filtr logu"));
    resize(520, 360);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("FilterAddress"));
    m_address->setPlaceholderText(QStringLiteral("napr. 127.0.0.1"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("FilterText"));
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("FilterCount"));
    m_model = new LogMatchesModel(journal, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("FilterResults"));
    // Rows of one height: the view then never measures each of them.
    m_list->setUniformItemSizes(true);
    m_list->setModel(m_model);

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Adresa klienta:"), m_address);
    fields->addRow(QStringLiteral("&Text:"), m_text);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_count);
    layout->addWidget(m_list, 1);

    m_settle.setSingleShot(true);
    m_settle.setInterval(kFieldsStillMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { restart(); });
    // Each keystroke restarts the single-shot timer, so keys typed less than 250 ms apart lead to
    // one scan after the last of them.
    connect(m_address, &QLineEdit::textChanged, this, [this] { m_settle.start(); });
    connect(m_text, &QLineEdit::textChanged, this, [this] { m_settle.start(); });
    m_follow.setInterval(kFilterFollowMs);
    connect(&m_follow, &QTimer::timeout, this, [this] { followJournal(); });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        // The view is refreshed first so that its lines include the entry. A line of 0 or less
        // leaves the selection as it was.
        m_view.refresh();
        const std::int64_t line = m_view.lineOfEntry(m_model->entryAt(index.row()));
        if (line > 0) {
            m_view.goToLine(line);
        }
    });
    restart();
}

QStringList LogFilterPanel::rows() const
{
    QStringList texts;
    for (const std::uint64_t seq : m_model->entries()) {
        texts << m_model->textOf(seq);
    }
    return texts;
}

bool LogFilterPanel::busy() const
{
    return m_settle.isActive() || m_scan.running();
}

QString LogFilterPanel::countText() const
{
    return m_count->text();
}

void LogFilterPanel::restart()
{
    m_settle.stop();
    // The scan under way and its matches so far are dropped, and m_found starts again from 0.
    m_scan.cancel();
    m_model->clear();
    m_found = 0;
    m_matcher = LogMatcher(m_text->text().toStdString(), m_address->text().trimmed().toStdString());
    if (m_matcher.empty()) {
        m_follow.stop();
        m_count->setText(QStringLiteral("Zadejte adresu klienta nebo text."));
        return;
    }
    // One before the first kept entry, so the scan's start, m_reached + 1, is that entry.
    m_reached = m_journal.firstSeq() - 1;
    m_count->setText(QStringLiteral("Hledam..."));
    m_scan.start(m_matcher, m_reached + 1, JournalScan::Direction::Forward, std::numeric_limits<std::size_t>::max(),
        [this](const JournalScan::Part &part) { received(part); });
    m_follow.start();
}

void LogFilterPanel::followJournal()
{
    // For example, with m_reached 500 and lastSeq 520, the next scan starts at entry 501.
    if (m_scan.running() || m_matcher.empty() || m_journal.lastSeq() <= m_reached) {
        return;
    }
    m_scan.start(m_matcher, m_reached + 1, JournalScan::Direction::Forward, std::numeric_limits<std::size_t>::max(),
        [this](const JournalScan::Part &part) { received(part); });
}

void LogFilterPanel::received(const JournalScan::Part &part)
{
    m_model->append(part.matches);
    m_found += part.matches.size();
    m_reached = std::max(m_reached, part.reached);
    // Only a finished part sets the count, so "Hledam..." stays up during the first scan; each
    // later follow scan sets the total again.
    if (part.finished) {
        m_count->setText(QStringLiteral("Nalezeno: %1").arg(m_found));
    }
}

} // namespace kelvara::sim
