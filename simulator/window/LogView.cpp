#include "window/LogView.h"

#include "device/LogJournal.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kelvara::sim {

namespace {

// The shortest time between two refreshes: about one frame of the screen.
constexpr int kRefreshIntervalMs = 16;
// Pixels left of the text; doubled, it is added to the widest line for the horizontal range.
constexpr int kTextMargin = 3;
// Distinct line texts whose layouts are kept; a log has few.
constexpr qsizetype kMaxLayouts = 1024;

} // namespace

LogView::LogView(LogJournal &journal, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_journal(journal)
{
    // The view must take keyboard focus, or the selection and copy keys in keyPressEvent never
    // reach it.
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The vertical value is the index of the top line, so one step scrolls one line.
    verticalScrollBar()->setSingleStep(1);
    // Single-shot, and started only while not already running, so entries arriving in a steady
    // stream cause one refresh per interval.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { refresh(); });
    // Scrolling changes no state: the value is read again at paint time, so a repaint is all it
    // needs.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
    // Any thread: one posted call per burst of entries.
    m_listener = m_journal.addListener([this] {
        // exchange returns the old value, so only the call that turns it from false to true posts;
        // 500 entries appended before the main thread runs give one queued call.
        if (!m_pending.exchange(true)) {
            // Queued on this object, so entriesArrived runs on the view's thread, never on the
            // thread that appended.
            QMetaObject::invokeMethod(
                this, [this] { entriesArrived(); }, Qt::QueuedConnection);
        }
    });
    // m_shown is still 0 here, so the early return in refresh is skipped and the ranges are set
    // even for an empty journal.
    refresh();
}

LogView::~LogView()
{
    // Unregisters the listener added in the constructor, whose callback holds this.
    m_journal.removeListener(m_listener);
}

void LogView::entriesArrived()
{
    // Restarting a running timer would push the refresh back each time; leaving it running bounds
    // the delay to one interval.
    if (!m_refreshTimer.isActive()) {
        m_refreshTimer.start();
    }
}

void LogView::refresh()
{
    // Cleared before lastSeq is read: an entry appended after this posts a new call, so none is
    // left untaken.
    m_pending = false;
    const std::uint64_t last = m_journal.lastSeq();
    // Nothing new since the last refresh; the m_shown != 0 test lets the first call through with
    // an empty journal.
    if (last == m_shown && m_shown != 0) {
        return;
    }
    m_shown = last;
    const std::uint64_t dropped = std::min(m_journal.firstSeq() - 1, last);
    if (dropped != m_dropped) {
        // The selection stays on its entries while older ones leave, or shrinks to line 0.
        const auto shift = static_cast<std::int64_t>(dropped - m_dropped);
        for (std::int64_t *line : { &m_anchor, &m_current }) {
            if (*line > 0) {
                *line = std::max<std::int64_t>(*line - shift, 0);
            }
        }
        m_dropped = dropped;
    }
    // The line count just changed, so the range follows before the view is scrolled.
    updateScrollBars();
    // After updateScrollBars, so the maximum used is the new one.
    if (m_following) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    viewport()->update();
}

void LogView::setFollowing(bool following)
{
    m_following = following;
    if (following) {
        // Takes in what arrived while paused; refresh may return early with nothing new, without
        // scrolling, hence the explicit jump to the end below.
        refresh();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

QString LogView::lineText(std::int64_t line) const
{
    if (line == 0) {
        return droppedText();
    }
    // Lines outside the view and entries the journal has since let go both give an empty text.
    if (line < 0 || line >= lineCount()) {
        return {};
    }
    const auto entry = m_journal.at(m_dropped + static_cast<std::uint64_t>(line));
    return entry ? QString::fromStdString(entry->text) : QString();
}

QString LogView::toPlainText() const
{
    QString text = droppedText();
    for (const auto &entry : m_journal.read(m_dropped, m_shown - m_dropped)) {
        text += QLatin1Char('\n') + QString::fromStdString(entry.text);
    }
    return text;
}

QString LogView::droppedText() const
{
    return m_dropped == 0 ? QString() : QStringLiteral("Starší záznamy, které se již nezobrazují: %1").arg(m_dropped);
}

std::int64_t LogView::selectionStart() const
{
    // The anchor may lie below or above the current line, so start and end sort the pair; a
    // negative anchor means no selection.
    return m_anchor < 0 ? -1 : std::min(m_anchor, m_current);
}

std::int64_t LogView::selectionEnd() const
{
    return m_anchor < 0 ? -1 : std::max(m_anchor, m_current);
}

void LogView::selectLines(std::int64_t first, std::int64_t last)
{
    // lineCount is at least 1, so end is at least 0 and both clamps have a valid range.
    const std::int64_t end = lineCount() - 1;
    m_anchor = std::clamp<std::int64_t>(first, 0, end);
    m_current = std::clamp<std::int64_t>(last, 0, end);
    viewport()->update();
}

void LogView::selectAll()
{
    selectLines(0, lineCount() - 1);
}

void LogView::clearSelection()
{
    m_anchor = -1;
    m_current = -1;
    viewport()->update();
}

void LogView::goToLine(std::int64_t line)
{
    // With extend false, anchor and current both become the clamped line, and moveCurrent scrolls
    // it into view.
    moveCurrent(line, false);
}

std::int64_t LogView::lineOfEntry(std::uint64_t seq) const
{
    if (seq <= m_dropped || seq > m_shown) {
        return -1;
    }
    return static_cast<std::int64_t>(seq - m_dropped);
}

std::uint64_t LogView::entryOfLine(std::int64_t line) const
{
    if (line <= 0 || line >= lineCount()) {
        return 0;
    }
    return m_dropped + static_cast<std::uint64_t>(line);
}

void LogView::copy() const
{
    // With nothing selected the clipboard is left untouched.
    if (m_anchor < 0) {
        return;
    }
    QStringList lines;
    for (std::int64_t line = selectionStart(); line <= selectionEnd(); ++line) {
        lines << lineText(line);
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

int LogView::lineHeight() const
{
    return fontMetrics().height();
}

int LogView::visibleLines() const
{
    // At least 1, so page steps and the scroll range stay meaningful in a viewport shorter than
    // one line.
    return std::max(1, viewport()->height() / lineHeight());
}

std::int64_t LogView::firstVisibleLine() const
{
    return verticalScrollBar()->value();
}

std::int64_t LogView::lineAt(int y) const
{
    return std::clamp<std::int64_t>(firstVisibleLine() + y / lineHeight(), 0, lineCount() - 1);
}

void LogView::updateScrollBars()
{
    // Scroll bar values are ints: a log of more than two thousand million lines scrolls within
    // the last ones.
    const std::int64_t lines = lineCount();
    const int pageLines = visibleLines();
    const auto maximum
        = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(0, lines - pageLines), INT_MAX));
    verticalScrollBar()->setRange(0, maximum);
    verticalScrollBar()->setPageStep(pageLines);
    // Zero while the widest line drawn, with a margin on each side, fits the viewport.
    horizontalScrollBar()->setRange(0, std::max(0, m_widestLine + 2 * kTextMargin - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void LogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const QPalette &colors = palette();
    painter.fillRect(viewport()->rect(), colors.base());
    const int height = lineHeight();
    const std::int64_t first = firstVisibleLine();
    // One more row for the line cut off at the bottom.
    const int count = visibleLines() + 1;
    const int x = kTextMargin - horizontalScrollBar()->value();
    // One journal read for all rows on screen instead of one per row, no more than the lines left
    // below the top.
    const auto entries = m_journal.read(m_dropped + static_cast<std::uint64_t>(std::max<std::int64_t>(first - 1, 0)),
        static_cast<std::size_t>(std::min<std::int64_t>(count, lineCount() - first)));
    // Starts at the widest line seen so far, so the horizontal range only grows.
    int widest = m_widestLine;
    for (int row = 0; row < count && first + row < lineCount(); ++row) {
        const std::int64_t line = first + row;
        const QRect rowRect(0, row * height, viewport()->width(), height);
        const bool selected = m_anchor >= 0 && line >= selectionStart() && line <= selectionEnd();
        if (selected) {
            painter.fillRect(rowRect, colors.highlight());
        }
        if (line == 0 && m_dropped == 0) {
            continue;
        }
        QString text;
        if (line == 0) {
            text = droppedText();
        } else {
            // The journal may have let more entries go since the last refresh: those rows stay empty.
            const std::uint64_t seq = m_dropped + static_cast<std::uint64_t>(line);
            // Rows before the first entry read stay blank; later rows can still be found, so the
            // loop goes on.
            if (entries.empty() || seq < entries.front().seq) {
                continue;
            }
            const std::uint64_t index = seq - entries.front().seq;
            // Rows below this one lie further past the entries read, so none of them can be drawn.
            if (index >= entries.size()) {
                break;
            }
            text = QString::fromStdString(entries[index].text);
        }
        // The reference is used before the next layoutOf call, which may clear or grow the cache.
        const QStaticText &layout = layoutOf(text);
        painter.setPen(selected ? colors.highlightedText().color()
                : line == 0     ? colors.placeholderText().color()
                                : colors.text().color());
        // Centres the laid-out text in its row.
        painter.drawStaticText(QPointF(x, row * height + (height - layout.size().height()) / 2), layout);
        // Rounded up, so a fractional width does not clip the last pixel when scrolled to the
        // right.
        widest = std::max(widest, static_cast<int>(std::ceil(layout.size().width())));
    }
    // The ranges are reset only when a wider line appears, not on every paint.
    if (widest != m_widestLine) {
        m_widestLine = widest;
        updateScrollBars();
    }
}

const QStaticText &LogView::layoutOf(const QString &text)
{
    // Keyed by the text as given, before breaks and tabs are replaced.
    const auto found = m_layouts.constFind(text);
    if (found != m_layouts.constEnd()) {
        return *found;
    }
    // When full, the whole cache is dropped; the next paints lay out again only what is on screen.
    if (m_layouts.size() >= kMaxLayouts) {
        m_layouts.clear();
    }
    // One line, as a text box shows it: breaks and tabs become spaces.
    QString line = text;
    // Each character is replaced in place, so the text keeps its length.
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    QStaticText layout(line);
    // Plain text, so a line that looks like markup is drawn as it is.
    layout.setTextFormat(Qt::PlainText);
    // Laid out now with the widget's font, not at the first draw.
    layout.prepare(QTransform(), font());
    return *m_layouts.insert(text, layout);
}

void LogView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // The kept layouts were made with the old font and would draw with it.
        m_layouts.clear();
    }
    QAbstractScrollArea::changeEvent(event);
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The visible line count and the viewport width both change with the size, and the ranges
    // depend on them.
    updateScrollBars();
}

void LogView::moveCurrent(std::int64_t line, bool extend)
{
    // Keys and drags past either end stop at the first or last line.
    line = std::clamp<std::int64_t>(line, 0, lineCount() - 1);
    // A new selection starts at the line unless extending one that exists; Shift with nothing
    // selected starts one too.
    if (!extend || m_anchor < 0) {
        m_anchor = line;
    }
    m_current = line;
    if (line < firstVisibleLine()) {
        verticalScrollBar()->setValue(static_cast<int>(line));
    } else if (line >= firstVisibleLine() + visibleLines()) {
        verticalScrollBar()->setValue(static_cast<int>(line - visibleLines() + 1));
    }
    viewport()->update();
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Shift+click extends from the anchor; a plain click selects the one line.
        moveCurrent(lineAt(event->position().toPoint().y()), event->modifiers().testFlag(Qt::ShiftModifier));
    }
}

void LogView::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging with the left button held always extends from the anchor the press set.
    if (event->buttons().testFlag(Qt::LeftButton)) {
        moveCurrent(lineAt(event->position().toPoint().y()), true);
    }
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    const std::int64_t current = std::max<std::int64_t>(m_current, 0);
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Up) {
        moveCurrent(current - 1, extend);
    } else if (event->key() == Qt::Key_Down) {
        moveCurrent(current + 1, extend);
    } else if (event->key() == Qt::Key_PageUp) {
        moveCurrent(current - visibleLines(), extend);
    } else if (event->key() == Qt::Key_PageDown) {
        moveCurrent(current + visibleLines(), extend);
    } else if (event->key() == Qt::Key_Home) {
        moveCurrent(0, extend);
    } else if (event->key() == Qt::Key_End) {
        moveCurrent(lineCount() - 1, extend);
    } else {
        // Other keys go to the scroll area.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // Built each time it opens, so Copy is enabled only when something is selected; the keys
    // themselves are handled in keyPressEvent.
    QAction *copyAction = menu.addAction(QStringLiteral("Kopírovat"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(m_anchor >= 0);
    QAction *selectAllAction = menu.addAction(QStringLiteral("Vybrat vše"), this, [this] { selectAll(); });
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    // Blocks until the menu closes; the menu lives on the stack and goes with this call.
    menu.exec(event->globalPos());
}

} // namespace kelvara::sim
