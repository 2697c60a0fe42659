/*
 * Tests the main window's log tools: the matcher that picks entries by text and address, the find
 * box with its keys and buttons, clearing the selection, the non-modal filter panel that follows
 * the log and pages its results, pausing the view's following, and saving the log as plain text or
 * as JSON lines. The LogToolsTest fixture builds on WindowTest. SetUp takes the log view and waits
 * until the form is active, so that keys reach it. The helpers wait for the find or filter work to
 * end before anything is read, so the checks do not see a half-finished state. LogSaveTest adds
 * driving the non-modal save dialog into a temporary folder.
 */
#include "common/JsonParser.h"
#include "device/LogJournal.h"
#include "window/LogExport.h"
#include "window/LogFilterPanel.h"
#include "window/LogFindBox.h"
#include "window/LogMatcher.h"
#include "window/LogView.h"
#include "window/StatusLine.h"
#include "window/tests/MenuDriver.h"
#include "window/tests/WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

// One row of the matcher table: the text and address given to LogMatcher, the entry tested and the
// verdict expected.
struct MatcherCase {
    const char *text;
    const char *address;
    const char *entry;
    bool matches;
};

TEST(LogMatcherTest, PicksEntriesByTextInEitherCaseAndByAddressStandingAlone)
{
    const std::vector<MatcherCase> cases = {
        { "", "", "anything", true },
        { "register", "", "REGISTER from 127.0.0.1", true },
        { "Register", "", "register", true },
        { "registr", "", "REGISTER", false },
        { "ŽLUŤ", "", "kůň žluťoučký", false }, // letters beyond A to Z keep their case
        { "žluť", "", "kůň Žluťoučký", false },
        { "kŮŇ ŽLUŤ", "", "KŮŇ ŽLUŤOUČKÝ", true },
        { "", "127.0.0.1", "Client connected: 127.0.0.1", true },
        { "", "127.0.0.1", "Client connected: 127.0.0.12", false },
        { "", "127.0.0.1", "Client connected: 227.0.0.1", false },
        { "", "127.0.0.1", "Client connected: 127.0.0.12 and 127.0.0.1:5000", true },
        { "", "127.0.0.1", "from 127.0.0.1.", true },
        { "", "127.0.0.1", "from 127.0.0.1.5", false },
        { "", "10.0.0.1", "Client connected: 127.0.0.1", false },
        { "connected", "127.0.0.1", "Client connected: 127.0.0.1", true },
        { "disconnected", "127.0.0.1", "Client connected: 127.0.0.1", false },
        { "connected", "127.0.0.2", "Client connected: 127.0.0.1", false },
    };
    // All rows run in one test, so the streamed message names the row that failed.
    for (const MatcherCase &item : cases) {
        EXPECT_EQ(LogMatcher(item.text, item.address).matches(item.entry), item.matches)
            << "text '" << item.text << "' address '" << item.address << "' entry '" << item.entry << "'";
    }
    // A default matcher counts as empty; one letter of text is enough to make it non-empty.
    EXPECT_TRUE(LogMatcher().empty());
    EXPECT_FALSE(LogMatcher("a", "").empty());
}

class LogToolsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The view is looked up once, and every test reads its lines and selection through it.
        view = control<LogView>(*form, "Memo1");
        form->activateWindow();
        // Key clicks sent to the form only take effect while its window is active, so the tests
        // wait for that here.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void append(const std::vector<std::string> &texts)
    {
        for (const std::string &text : texts) {
            form->LOG(text);
        }
        log(); // waits until the view has taken them in
    }

    void key(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The cast lets callers pass either a Qt::Key or a plain int.
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    // The line selected alone, once the find under way has ended.
    std::int64_t foundLine()
    {
        LogFindBox &box = form->findBox();
        // The box may still be searching after the key returns. The wait ends when it stops, and
        // an equal start and end means exactly one line is selected.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !box.searching(); }, 10000));
        EXPECT_EQ(view->selectionStart(), view->selectionEnd());
        return view->selectionStart();
    }

    QStringList filterRows()
    {
        LogFilterPanel &panel = form->filterPanel();
        // The panel fills its rows while it is busy, so the rows are read only after that ends,
        // with up to 10 seconds allowed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.busy(); }, 10000));
        return panel.rows();
    }

    LogView *view = nullptr;
};

TEST_F(LogToolsTest, FindSelectsTheNextAndThePreviousMatchingLine)
{
    append({ "alpha", "Beta one", "gamma", "beta two", "delta", "BETA three" });
    // Ctrl+F on the form opens the find box.
    key(form.get(), Qt::Key_F, Qt::ControlModifier);
    LogFindBox &box = form->findBox();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.isVisible(); }, 2000));
    auto *field = control<QLineEdit>(box, "FindText");
    QTest::keyClicks(field, "beta");
    key(field, Qt::Key_Return);
    EXPECT_EQ(foundLine(), 2);
    EXPECT_EQ(view->lineText(2), "Beta one");
    // The result text carries the number of the line found.
    EXPECT_EQ(box.resultText(), "Radek 2");

    // F3 goes on from the selected line, Shift+F3 goes back: in the box and in the main window.
    key(field, Qt::Key_F3);
    EXPECT_EQ(foundLine(), 4);
    key(field, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(foundLine(), 2);
    key(form.get(), Qt::Key_F3);
    EXPECT_EQ(foundLine(), 4);
    key(form.get(), Qt::Key_F3);
    EXPECT_EQ(foundLine(), 6);
    key(form.get(), Qt::Key_F3);
    EXPECT_EQ(foundLine(), 6) << "no wrap: the selection stays";
    EXPECT_EQ(box.resultText(), "Nenalezeno");
    key(form.get(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(foundLine(), 4);
    key(form.get(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(foundLine(), 2);
    key(form.get(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(foundLine(), 2);
    EXPECT_EQ(box.resultText(), "Nenalezeno");

    // Without a selection: next from the first line, previous from the last; the buttons as the keys.
    form->findChild<QAction *>("ActionClearSelection")->trigger();
    // A selection start of -1 means nothing is selected.
    EXPECT_EQ(view->selectionStart(), -1);
    QTest::mouseClick(control<QPushButton>(box, "FindPrevious"), Qt::LeftButton);
    EXPECT_EQ(foundLine(), 6);
    // This time the selection is cleared on the view directly, since the action was already
    // checked above.
    view->clearSelection();
    QTest::mouseClick(control<QPushButton>(box, "FindNext"), Qt::LeftButton);
    EXPECT_EQ(foundLine(), 2);
}

TEST_F(LogToolsTest, ClearSelectionEntryAndShortcutClearTheViewsSelection)
{
    append({ "one", "two" });
    view->selectLines(1, 2);
    // The menu entry and, below, Ctrl+Shift+A each clear the selection; each starts from a
    // different selection.
    ASSERT_TRUE(clickMenu(*form, "&Log", "Zrusit &vyber"));
    EXPECT_EQ(view->selectionStart(), -1);
    view->selectLines(1, 1);
    key(form.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->selectionStart(), -1);
}

TEST_F(LogToolsTest, FilterShowsTheEntriesOfAnAddressWithATextAndFollowsTheLog)
{
    append({ "Client connected: 127.0.0.1", "Client connected: 127.0.0.12", "REGISTER from 127.0.0.1 port 5000",
        "Client connected: 10.0.0.1", "Client disconnected: 127.0.0.1" });
    ASSERT_TRUE(clickMenu(*form, "&Log", "&Filtr..."));
    LogFilterPanel &panel = form->filterPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible(); }, 2000));
    // The panel is not modal, so the main window keeps working while it is open.
    EXPECT_EQ(panel.windowModality(), Qt::NonModal);
    // With both fields empty the panel lists nothing, although an empty LogMatcher matches
    // anything.
    EXPECT_TRUE(filterRows().isEmpty()) << "nothing asked for yet";

    QTest::keyClicks(control<QLineEdit>(panel, "FilterAddress"), "127.0.0.1");
    EXPECT_EQ(filterRows(),
        (QStringList{
            "Client connected: 127.0.0.1", "REGISTER from 127.0.0.1 port 5000", "Client disconnected: 127.0.0.1" }));
    EXPECT_EQ(panel.countText(), "Nalezeno: 3");

    // The text ignores case and is found within words. "CONNECTED" keeps both the connected and
    // the disconnected entry but drops the REGISTER one.
    QTest::keyClicks(control<QLineEdit>(panel, "FilterText"), "CONNECTED");
    EXPECT_EQ(filterRows(), (QStringList{ "Client connected: 127.0.0.1", "Client disconnected: 127.0.0.1" }));

    // Entries appended later join the list.
    form->LOG("Client connected: 127.0.0.1");
    form->LOG("Client connected: 127.0.0.3");
    // Of the two new entries only the first has the address, giving 3 rows. The panel takes them
    // in later, so rows() is polled rather than read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.rows().size() == 3; }, 5000))
        << panel.rows().join('|').toStdString();
    EXPECT_EQ(panel.rows().last(), "Client connected: 127.0.0.1");

    // Only the text: the address field emptied.
    control<QLineEdit>(panel, "FilterAddress")->clear();
    // With only "CONNECTED" left, entries 1, 2, 4 and 5 match, plus the two added later: 6 rows.
    EXPECT_EQ(filterRows().size(), 6);

    // A double click on a row selects its line in the log.
    auto *list = control<QListView>(panel, "FilterResults");
    const QModelIndex second = list->model()->index(1, 0);
    // The row has no rectangle until the list has laid it out, and the clicks below need its
    // centre.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list->visualRect(second).isEmpty(); }, 2000));
    // As the system sends a double click: a click, then the second press as a double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
    EXPECT_EQ(view->selectionStart(), 2);
    EXPECT_EQ(view->lineText(view->selectionStart()), "Client connected: 127.0.0.12");
}

// Many matches reach the list a page at a time, as it is scrolled to the end of those it has.
TEST_F(LogToolsTest, FilterListTakesManyMatchesInAsItScrolls)
{
    std::vector<std::string> texts;
    // Addresses alternate between .1 and .2, so each has 1250 entries.
    for (int i = 0; i < 2500; ++i) {
        texts.push_back("Client connected: 127.0.0." + std::to_string(1 + i % 2));
    }
    append(texts);
    LogFilterPanel &panel = form->filterPanel();
    panel.show();
    QTest::keyClicks(control<QLineEdit>(panel, "FilterAddress"), "127.0.0.2");
    const QStringList rows = filterRows();
    EXPECT_EQ(rows.size(), 1250);
    EXPECT_EQ(panel.countText(), "Nalezeno: 1250");
    auto *list = control<QListView>(panel, "FilterResults");
    // rows() holds every match, but the list's model starts with only a first page, more than none
    // and fewer than 1250.
    const int firstPage = list->model()->rowCount();
    EXPECT_GT(firstPage, 0);
    EXPECT_LT(firstPage, 1250);
    // Scrolled to the end, more and more rows, up to every match; bounded by the rows there are.
    for (int turn = 0; turn < 1250 && list->model()->rowCount() < 1250; ++turn) {
        list->scrollToBottom();
        // Waiting lets the event loop run, so the list can fetch more rows.
        QTest::qWait(1);
    }
    ASSERT_EQ(list->model()->rowCount(), 1250);
    EXPECT_EQ(list->model()->index(1249, 0).data().toString(), "Client connected: 127.0.0.2");
}

TEST_F(LogToolsTest, PausedViewStaysWhereItIsWhileEntriesAreStillTakenIn)
{
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        texts.push_back("entry " + std::to_string(i));
    }
    append(texts);
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // While following, the view keeps its scroll bar at the end.
    EXPECT_EQ(bar->value(), bar->maximum());

    // Ctrl+P pauses following and checks the pause action.
    key(form.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(view->following());
    EXPECT_TRUE(form->findChild<QAction *>("ActionPauseFollowing")->isChecked());
    const int stayed = bar->value();
    append(texts);
    // 401 lines: the one line already there plus 200 entries appended twice.
    EXPECT_EQ(view->lineCount(), 401) << "the entries are still taken in";
    EXPECT_EQ(bar->value(), stayed);
    EXPECT_LT(bar->value(), bar->maximum());

    // The same entry turns following back on, which also jumps the view to the end.
    ASSERT_TRUE(clickMenu(*form, "&Log", "Po&zastavit sledovani"));
    EXPECT_TRUE(view->following());
    EXPECT_EQ(bar->value(), bar->maximum());
    form->LOG("one more");
    log();
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Saves through the menu: the file dialog is not modal, the name is typed into it.
class LogSaveTest : public LogToolsTest
{
protected:
    // Opens the save entry `entry`, types `name` into the dialog, clicks Save and waits until the
    // file exists and the saving has ended.
    void saveThroughMenu(const QString &entry, const QString &name)
    {
        const QString path = folder.filePath(name);
        ASSERT_TRUE(clickMenu(*form, "&Log", entry));
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The dialog is assigned inside the check, so it is still held once the wait ends.
                return (dialog = form->findChild<QFileDialog *>("LogSaveDialog")) != nullptr && dialog->isVisible();
            },
            5000));
        // No modal widget is active: the dialog leaves the main window usable.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        dialog->setDirectory(folder.path());
        // The file name field is found by its object name among the dialog's own widgets.
        auto *field = dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(field, nullptr);
        // Selecting everything first makes the typed name replace any name the dialog proposes.
        field->selectAll();
        QTest::keyClicks(field, name);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        ASSERT_NE(buttons, nullptr);
        QPushButton *save = buttons->button(QDialogButtonBox::Save);
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        // The file can appear before the saving ends, so both are awaited.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(path) && !form->savingLog(); }, 10000));
    }

    QStringList fileLines(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Each line ends with a newline, so the split leaves one empty piece at the end, which is
        // removed below.
        EXPECT_TRUE(text.endsWith('\n'));
        QStringList lines = text.split('\n');
        lines.removeLast();
        return lines;
    }

    QTemporaryDir folder;
    // The entries hold a quote, a backslash, a tab and letters beyond ASCII, to check how each
    // form keeps them.
    const std::vector<std::string> texts
        = { "Client connected: 127.0.0.1", "quote \" backslash \\ tab\tend", "Přidán pacient Žluťoučký" };
    // As the log keeps them: a control character escaped, everything else as it came.
    const std::vector<std::string> kept
        = { "Client connected: 127.0.0.1", "quote \" backslash \\ tab\\x09end", "Přidán pacient Žluťoučký" };
};

TEST_F(LogSaveTest, TextFormHasEveryEntryAfterItsTime)
{
    append(texts);
    // What the view shows does not matter: paused and scrolled to the top.
    form->findChild<QAction *>("ActionPauseFollowing")->trigger();
    view->verticalScrollBar()->setValue(0);
    saveThroughMenu("Ulozit jako &text...", "log.txt");
    const QString path = folder.filePath("log.txt");
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3);
    // The time prefix is a 10-character date, a space, 12 characters of time with milliseconds and
    // a space: 24 characters, which is why the text starts at mid(24).
    const QRegularExpression time("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(time.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(lines[i].mid(24), QString::fromStdString(kept[static_cast<std::size_t>(i)]));
    }
    // The status line reports the number of entries saved.
    EXPECT_TRUE(form->statusLine().currentMessage().contains("zaznamu: 3"))
        << form->statusLine().currentMessage().toStdString();
}

TEST_F(LogSaveTest, JsonLinesHoldOneObjectPerEntryWithSeqTimeAndText)
{
    append(texts);
    saveThroughMenu("Ulozit jako &JSON radky...", "log.jsonl");
    const QString path = folder.filePath("log.jsonl");
    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        // Each line must parse on its own as one JSON object.
        const auto object = parseJson(lines[i].toStdString());
        ASSERT_TRUE(object && object->isObject());
        const JsonValue *seq = object->find("seq");
        const JsonValue *time = object->find("time");
        const JsonValue *text = object->find("text");
        ASSERT_TRUE(seq && time && text);
        EXPECT_TRUE(seq->isNumber());
        // seq counts the entries from 1 in their order and is compared as its number's text.
        EXPECT_EQ(seq->text(), std::to_string(i + 1));
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$")
                        .match(QString::fromStdString(time->text()))
                        .hasMatch());
        // Once the JSON is decoded, the text is the kept form, so the tab's \x09 escape is literal
        // text rather than a tab.
        EXPECT_EQ(text->text(), kept[static_cast<std::size_t>(i)]);
    }
}

TEST_F(LogSaveTest, FileThatCannotBeWrittenIsSaidInTheStatusLine)
{
    append(texts);
    const QString path = folder.filePath("missing/log.txt");
    // saveLog accepts the request. Since the folder "missing" does not exist, the failure is
    // reported afterwards in the status line, and no file is left behind.
    ASSERT_TRUE(form->saveLog(path, LogExport::Format::Text));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->savingLog(); }, 10000));
    EXPECT_TRUE(form->statusLine().currentMessage().startsWith("Log nelze ulozit"))
        << form->statusLine().currentMessage().toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace

} // namespace kelvara::sim
