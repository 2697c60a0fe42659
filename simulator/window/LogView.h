#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QStaticText>
#include <QTimer>

#include <atomic>
#include <cstdint>

namespace kelvara::sim {

class LogJournal;

// Shows the device's log journal as the log text box does: one line per entry, the first line
// empty (every entry is preceded by a line break), scrolled to the end whenever entries arrive
// unless following is paused (the entries are still taken in, the view just stays where it is). Once
// the journal no longer keeps its oldest entries, the first line says how many are no longer shown.
// The operator selects lines with the mouse or the keyboard and copies them (Ctrl+C, or the
// context menu).
//
// Drawn by hand over the journal rather than through a text box or an item view: those lay out
// (and keep memory for) every line they hold, so the cost of an entry would grow with the log. Here
// an entry costs nothing until it is on screen, appending costs the same however long the log is,
// and the view repaints at most at screen rate however fast entries arrive.
//
// Thread contract: main thread only; the journal may grow from any thread.
class LogView : public QAbstractScrollArea
{
public:
    explicit LogView(LogJournal &journal, QWidget *parent = nullptr);
    ~LogView() override;

    LogView(const LogView &) = delete;
    LogView &operator=(const LogView &) = delete;

    // Lines shown, the first one empty or the count of entries no longer kept: the entries kept up
    // to the last one taken in.
    std::int64_t lineCount() const { return static_cast<std::int64_t>(m_shown - m_dropped) + 1; }
    // The text of line `line`; for line 0, empty or the count of entries no longer kept.
    QString lineText(std::int64_t line) const;
    // The whole text, lines joined by LF: line 0, then one line per entry.
    QString toPlainText() const;
    // Entries before the first one shown, no longer kept by the journal.
    std::uint64_t droppedCount() const { return m_dropped; }

    // The selected lines, first and last (both -1 when none is selected).
    std::int64_t selectionStart() const;
    std::int64_t selectionEnd() const;
    void selectLines(std::int64_t first, std::int64_t last);
    void selectAll();
    void clearSelection();
    // Selects line `line` alone and scrolls it into view.
    void goToLine(std::int64_t line);
    // The line that shows entry `seq`; -1 when the entry is not shown (no longer kept, or not taken
    // in yet).
    std::int64_t lineOfEntry(std::uint64_t seq) const;
    // The entry shown on line `line`; 0 for line 0 and for lines not shown.
    std::uint64_t entryOfLine(std::int64_t line) const;
    // Puts the selected lines on the clipboard, one per line.
    void copy() const;

    // The first line shown at the top.
    std::int64_t firstVisibleLine() const;
    int lineHeight() const;

    // Takes in the entries appended since the last refresh; normally done by a timer.
    void refresh();

    // While not following, new entries do not scroll the view to the end.
    void setFollowing(bool following);
    bool following() const { return m_following; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void entriesArrived();
    void updateScrollBars();
    int visibleLines() const;
    std::int64_t lineAt(int y) const;
    void moveCurrent(std::int64_t line, bool extend);
    QString droppedText() const;
    // The laid-out line of `text`, made once: a log repeats a few texts over and over, and laying a
    // line out (shaping it) was most of the cost of a repaint.
    const QStaticText &layoutOf(const QString &text);

    LogJournal &m_journal;
    int m_listener = 0;
    std::uint64_t m_shown = 0; // entries taken in
    std::uint64_t m_dropped = 0; // the entries before line 1, no longer kept
    std::atomic<bool> m_pending = false; // entries arrived that no refresh has taken in yet
    QTimer m_refreshTimer;
    int m_widestLine = 0; // pixels, of the lines drawn so far
    QHash<QString, QStaticText> m_layouts; // emptied when full and when the font changes
    std::int64_t m_anchor = -1;
    std::int64_t m_current = -1;
    bool m_following = true;
};

} // namespace kelvara::sim
