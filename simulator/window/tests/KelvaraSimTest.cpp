/*
 * Tests the main window TForm17 through the WindowTest fixture: the layout of its controls, their
 * captions and tab order, and start and stop. It also covers the device-state selector, the log
 * view drawn from a LogJournal, the error shown for a taken port, the logging of requests, and
 * stopping or closing while clients keep the server busy. Controls are found by object name, and
 * captions are compared as exact text, so both are part of the checked behaviour. Requests from
 * tests go over TCP to the window's port and get JSON replies.
 */
#include "common/widgets/WindowFont.h"
#include "common/widgets/tests/CaptionFit.h"
#include "device/LogJournal.h"
#include "net/tests/LoopbackClient.h"
#include "window/LogView.h"
#include "window/tests/WindowTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <thread>

namespace kelvara::sim {

namespace {

TEST_F(WindowTest, ControlsStandAsDesigned)
{
    EXPECT_EQ(form->windowTitle(), "KelvaraSim");
    // The client area, where the controls stand; the menu bar and the status line add to the window.
    EXPECT_EQ(form->clientArea()->size(), QSize(889, 513));
    EXPECT_EQ(form->font().families().value(0), "Tahoma");
    EXPECT_EQ(form->font().pointSize(), 8);

    struct Row {
        const char *name;
        const char *kind;
        // Labels list a zero size. For a label the test checks only that it is no smaller than its
        // size hint.
        QRect geometry; // a label's size is that of its text
        QString caption;
        bool visible;
    };
    const std::vector<Row> rows = {
        { "Label1", "QLabel", { 8, 8, 0, 0 }, "Status:", true },
        { "Label2", "QLabel", { 49, 8, 0, 0 }, "Neaktivní", true },
        { "Button1", "QPushButton", { 8, 27, 75, 25 }, "Start", true },
        { "labelDeviceState", "QLabel", { 129, 30, 0, 0 }, "Stav zarizeni:", false },
        { "comboBoxDeviceState", "QComboBox", { 200, 27, 145, 21 }, "Aktivni", false },
        { "Label3", "QLabel", { 8, 58, 0, 0 }, "ID:", true },
        { "Label4", "QLabel", { 29, 58, 0, 0 }, QString(), true }, // the identifier: see below
        { "Label5", "QLabel", { 560, 8, 0, 0 }, "Log:", true },
        { "Memo1", "QAbstractScrollArea", { 560, 27, 321, 468 }, "", true },
        { "Button2", "QPushButton", { 8, 264, 99, 25 }, "Přidat pacienta", true },
        { "StringGrid1", "QTableWidget", { 113, 264, 408, 241 }, "", true },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QWidget *widget = control<QWidget>(*form, row.name);
        EXPECT_TRUE(widget->inherits(row.kind));
        EXPECT_EQ(widget->parentWidget(), form->clientArea());
        EXPECT_EQ(widget->pos(), row.geometry.topLeft());
        // Labels must be at least their size hint, so no text is clipped. Every other control must
        // have exactly its listed size.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (!row.caption.isNull()) {
                EXPECT_EQ(label->text(), row.caption);
            }
            EXPECT_GE(label->width(), label->sizeHint().width()) << "clipped";
            EXPECT_GE(label->height(), label->sizeHint().height()) << "clipped";
        } else {
            EXPECT_EQ(widget->size(), row.geometry.size());
        }
        if (auto *button = qobject_cast<QPushButton *>(widget)) {
            EXPECT_EQ(button->text(), row.caption);
        }
        if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            EXPECT_EQ(combo->currentText(), row.caption);
        }
        // The state label and the selector stay hidden until the device is started.
        EXPECT_EQ(widget->isVisible(), row.visible);
    }

    // The identifier must be ten upper-case ASCII letters.
    EXPECT_TRUE(QRegularExpression("^[A-Z]{10}$").match(caption("Label4")).hasMatch())
        << caption("Label4").toStdString();

    auto *combo = control<QComboBox>(*form, "comboBoxDeviceState");
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(1), "Mimo ordinacni dobu");
    EXPECT_EQ(combo->itemText(2), "Pozastaveni");
    EXPECT_TRUE(log().isEmpty());

    auto *grid = control<QTableWidget>(*form, "StringGrid1");
    EXPECT_FALSE(grid->horizontalHeader()->isVisible());
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    ASSERT_EQ(grid->columnCount(), 2);
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), "Jmeno");
    EXPECT_EQ(grid->item(0, 1)->text(), "Prijmeni");
    // Two columns of 194 pixels fill 388 of the grid's 408 pixel width.
    EXPECT_EQ(grid->columnWidth(0), 194);
    EXPECT_EQ(grid->columnWidth(1), 194);
    EXPECT_EQ(grid->rowHeight(0), 24);

    // Tab order among the controls that take focus.
    combo->show();
    std::vector<QString> order;
    QWidget *next = control<QWidget>(*form, "Button1");
    for (int i = 0; i < 5; ++i) {
        order.push_back(next->objectName());
        // Skips widgets that take no focus, hidden ones, and any whose parent is not the client
        // area, such as the inner parts of composite controls. After five controls the chain must
        // come back to Button1.
        do {
            next = next->nextInFocusChain();
        } while (next->focusPolicy() == Qt::NoFocus || !next->isVisibleTo(form.get())
            || next->parent() != form->clientArea());
    }
    EXPECT_EQ(order, (std::vector<QString>{ "Button1", "Button2", "StringGrid1", "Memo1", "comboBoxDeviceState" }));
    EXPECT_EQ(next->objectName(), "Button1");
}

// Tab pressed in each control moves the focus to the next one in the tab order, also out of the
// grid and out of the log, which take the arrow keys for themselves.
TEST_F(WindowTest, TabMovesTheFocusAlongTheTabOrder)
{
    // Starting the device makes the selector visible, so it can take focus.
    click(); // shows the selector
    form->activateWindow();
    // Key presses move focus only in the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const std::vector<const char *> order
        = { "Button1", "Button2", "StringGrid1", "Memo1", "comboBoxDeviceState", "Button1" };
    control<QWidget>(*form, order[0])->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), order[i]);
        QTest::keyClick(focused, Qt::Key_Tab);
        // Each Tab must leave the current control, including the grid and the log, which keep the
        // arrow keys for themselves.
        EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i + 1]) << "Tab in " << order[i];
    }
}

// Each caption fits its control in the window's font, with Tahoma from Debian's file or with the
// fallback; "Status:" ends before the status text, "ID:" before the identifier and "Stav zarizeni:"
// before the selector.
class WindowCaptionTest : public ::testing::TestWithParam<bool>
{
protected:
    // Declared before the device and the form, so the chosen font is in place when the form is
    // built. The parameter true means the Tahoma file is used.
    TahomaFileChoice fonts{ GetParam() };
    SimulatedDevice device{ devicePorts(0, 0) };
    TForm17 form{ device };
};

TEST_P(WindowCaptionTest, CaptionsFitTheirControls)
{
    // The Tahoma case needs the font file. Without it the case is skipped rather than measured
    // with another font.
    if (GetParam() && !QFile::exists(WindowFont::kTahomaFile)) {
        GTEST_SKIP() << "fonts-wine is not installed: no Tahoma file to measure with";
    }
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The resolved family must be Tahoma exactly when the file is in use.
    EXPECT_EQ(QFontInfo(form.font()).family() == "Tahoma", GetParam()) << QFontInfo(form.font()).family().toStdString();
    // Each label given here must end before the x position listed with it, which is the left edge
    // of the control beside it in the layout above (Label2 at 49, Label4 at 29, the selector at
    // 200).
    const QStringList misfits
        = captionsThatDoNotFit(form, { { "Label1", 49 }, { "Label3", 29 }, { "labelDeviceState", 200 } });
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowCaptionTest, ::testing::Bool(), tahomaFileCaseName);

TEST_F(WindowTest, StartAndStopFollowTheButtonsCaption)
{
    // Before the first start the state is empty, not "off".
    EXPECT_EQ(stateText(form->state()), "") << "no state before the first start";
    EXPECT_FALSE(portAccepts(tcpPort));
    // Three rounds show that the port is opened again on each start and closed on each stop.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        click();
        EXPECT_EQ(caption("Button1"), "Stop");
        EXPECT_EQ(caption("Label2"), "Aktivní");
        EXPECT_EQ(stateText(form->state()), "normal");
        EXPECT_TRUE(shown("comboBoxDeviceState"));
        EXPECT_TRUE(shown("labelDeviceState"));
        EXPECT_EQ(form->tcpPort(), tcpPort);
        EXPECT_TRUE(portAccepts(tcpPort));

        click();
        EXPECT_EQ(caption("Button1"), "Start");
        EXPECT_EQ(caption("Label2"), "Neaktivní");
        // A stopped device reports "off", unlike the empty state before the first start.
        EXPECT_EQ(stateText(form->state()), "off");
        EXPECT_FALSE(shown("comboBoxDeviceState"));
        EXPECT_FALSE(shown("labelDeviceState"));
        EXPECT_FALSE(portAccepts(tcpPort));
    }
}

TEST_F(WindowTest, SelectorSetsTheStateAndStartResetsItToNormal)
{
    click();
    auto *combo = control<QComboBox>(*form, "comboBoxDeviceState");
    // With the selector focused, each arrow key changes the item, and the state follows at once.
    combo->setFocus();
    struct Step {
        Qt::Key key;
        QString item;
        std::string state;
    };
    const std::vector<Step> steps = {
        { Qt::Key_Down, "Mimo ordinacni dobu", "off" },
        { Qt::Key_Down, "Pozastaveni", "break" },
        { Qt::Key_Up, "Mimo ordinacni dobu", "off" },
        { Qt::Key_Up, "Aktivni", "normal" },
        { Qt::Key_End, "Pozastaveni", "break" },
    };
    for (const auto &step : steps) {
        QTest::keyClick(combo, step.key);
        EXPECT_EQ(combo->currentText(), step.item);
        EXPECT_EQ(stateText(form->state()), step.state) << step.item.toStdString();
    }

    // Both servers keep running whatever the state; GETSTATE reports it.
    TRegisteredClient client;
    client.ip = "127.0.0.1";
    form->registeredClients().append(client);
    EXPECT_EQ(exchangeBesideWindow(form->tcpPort(), R"({"type":"GETSTATE"})"),
        R"({"type":"STATE","state":"break","until":"0"})");

    // Stopping and starting sets the state back to normal but leaves the selector's text as it
    // was, so the two can differ.
    click();
    click();
    EXPECT_EQ(stateText(form->state()), "normal");
    EXPECT_EQ(combo->currentText(), "Pozastaveni") << "start does not touch the selector";
    EXPECT_EQ(form->registeredClients().count(), 1u) << "registrations survive stop and start";
}

TEST_F(WindowTest, LogShowsEveryEntryAfterAnEmptyFirstLineScrolledToTheEnd)
{
    auto *view = control<LogView>(*form, "Memo1");
    QString expected;
    const auto expectEntry = [&](const std::string &text, bool fromWorker) {
        // Every entry adds a line break before it, because the log's first line stays empty.
        expected += "\n" + QString::fromStdString(text);
        if (fromWorker) {
            // Logged from another thread. It must still appear in the log and leave the view
            // scrolled to the end.
            ASSERT_TRUE(runBesideWindow([&] { form->LOG(text); }));
        } else {
            form->LOG(text);
        }
        EXPECT_EQ(log(), expected);
        EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    };
    expectEntry("first", false);
    EXPECT_EQ(log(), "\nfirst") << "the first entry leaves the first line empty";
    EXPECT_EQ(view->lineText(0), "");
    expectEntry("second", true);
    expectEntry("", false);
    // Non-ASCII UTF-8 text must come through the log unchanged.
    expectEntry("\xC5\xBEluv\xC3\xA9", false);

    // Entries from many threads at once all arrive; the view ends at the last one.
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                form->LOG("worker " + std::to_string(t) + " entry " + std::to_string(i));
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    // Four workers each log 500 entries, 2000 in all, and none may be lost.
    EXPECT_EQ(log().count("worker "), 2000);
    // 2005 lines: the empty first line, the four entries logged earlier and the 2000 from the
    // workers.
    EXPECT_EQ(view->lineCount(), 2005);
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    // The first visible line plus the number of whole lines that fit equals the line count, so the
    // last line sits at the bottom of the view.
    EXPECT_EQ(view->firstVisibleLine() + view->viewport()->height() / view->lineHeight(), view->lineCount());
}

// The operator selects lines with the mouse and the keyboard and copies them.
TEST_F(WindowTest, LogLinesCanBeSelectedAndCopied)
{
    auto *view = control<LogView>(*form, "Memo1");
    for (const char *text : { "alpha", "beta", "gamma", "delta" }) {
        form->LOG(text);
    }
    log();
    view->verticalScrollBar()->setValue(0);
    const auto lineCenter = [&](int line) { return QPoint(20, line * view->lineHeight() + view->lineHeight() / 2); };

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, lineCenter(2));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, lineCenter(3));
    // The selection covers both end lines, and copying gives their texts joined by line breaks.
    EXPECT_EQ(view->selectionStart(), 2);
    EXPECT_EQ(view->selectionEnd(), 3);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "beta\ngamma");

    QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "beta\ngamma\ndelta");

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+A also selects the empty first line, hence the leading line break.
    EXPECT_EQ(QApplication::clipboard()->text(), "\nalpha\nbeta\ngamma\ndelta");
}

// A view whose font changes draws its lines in the new font, exactly as a view made with it.
TEST(LogViewDrawing, LinesAreDrawnInTheCurrentFont)
{
    LogJournal journal;
    for (const char *text : { "Client connected: 127.0.0.1", "Ping request received", "\xC5\xBEluv\xC3\xA9" }) {
        journal.append(text);
    }
    QFont larger = QApplication::font();
    larger.setPointSize(larger.pointSize() * 2);
    // Sizes, shows and refreshes a view the same way each time, then grabs its pixels, so the two
    // images can be compared exactly.
    const auto shown = [&](LogView &view) {
        view.resize(400, 200);
        view.show();
        view.refresh();
        return view.grab().toImage();
    };

    LogView changed(journal);
    const QImage before = shown(changed);
    changed.setFont(larger);
    LogView made(journal);
    made.setFont(larger);
    const QImage expected = shown(made);
    EXPECT_NE(before, expected) << "the larger font shows";
    // After setFont, the view must look exactly like one given the larger font before it was first
    // drawn.
    EXPECT_EQ(shown(changed), expected);
}

// With a journal that keeps the newest entries, the first line counts those no longer shown, and a
// selection stays on its entries as older ones leave.
TEST(LogViewDrawing, TheFirstLineCountsTheEntriesNoLongerKept)
{
    // A journal that keeps only the newest five entries.
    LogJournal journal(5);
    for (int i = 1; i <= 4; ++i) {
        journal.append("entry " + std::to_string(i));
    }
    LogView view(journal);
    view.resize(400, 200);
    view.show();
    view.refresh();
    EXPECT_EQ(view.droppedCount(), 0u);
    EXPECT_EQ(view.lineText(0), "");
    const QImage nothingDropped = view.grab().toImage();

    for (int i = 5; i <= 20; ++i) {
        journal.append("entry " + std::to_string(i));
    }
    view.refresh();
    // 20 entries were appended and 5 kept, so 15 were dropped. The view shows six lines: the count
    // line and the five kept entries.
    EXPECT_EQ(view.droppedCount(), 15u);
    EXPECT_EQ(view.lineCount(), 6);
    EXPECT_EQ(view.lineText(0), QStringLiteral("Starší záznamy, které se již nezobrazují: 15"));
    EXPECT_EQ(view.lineText(1), "entry 16");
    EXPECT_EQ(view.lineText(5), "entry 20");
    // Asking for a line past the last gives an empty text.
    EXPECT_EQ(view.lineText(6), "");
    EXPECT_EQ(view.toPlainText(), view.lineText(0) + "\nentry 16\nentry 17\nentry 18\nentry 19\nentry 20");
    EXPECT_NE(view.grab().toImage(), nothingDropped);

    view.selectLines(3, 4); // entries 18 and 19
    journal.append("entry 21");
    journal.append("entry 22");
    view.refresh();
    EXPECT_EQ(view.droppedCount(), 17u);
    EXPECT_EQ(view.selectionStart(), 1);
    EXPECT_EQ(view.selectionEnd(), 2);
    EXPECT_EQ(view.lineText(view.selectionStart()), "entry 18");
}

TEST_F(WindowTest, StartOnATakenPortShowsTheErrorAndTheNextClickStops)
{
    click();
    // The second device is given the TCP port the first window already serves, so its start cannot
    // bind.
    SimulatedDevice secondDevice(devicePorts(0, form->tcpPort()));
    TForm17 second(secondDevice);
    // startExpectingErrorBox starts the second window and captures the text of the error box. The
    // text must name the taken port and end with a full stop.
    const ErrorBox box = startExpectingErrorBox(second);
    EXPECT_TRUE(box.text.contains(QString::number(form->tcpPort()))) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith('.')) << box.text.toStdString();

    // Even after the error, the button reads Stop and the status reads active, but the selector
    // stays hidden. The next click then acts as a stop.
    EXPECT_EQ(control<QPushButton>(second, "Button1")->text(), "Stop");
    EXPECT_EQ(control<QLabel>(second, "Label2")->text(), "Aktivní");
    EXPECT_FALSE(control<QWidget>(second, "comboBoxDeviceState")->isVisibleTo(&second));
    EXPECT_FALSE(control<QWidget>(second, "labelDeviceState")->isVisibleTo(&second));

    QTest::mouseClick(control<QPushButton>(second, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(second, "Button1")->text(), "Start");
    EXPECT_EQ(control<QLabel>(second, "Label2")->text(), "Neaktivní");
    EXPECT_EQ(stateText(second.state()), "off");
    EXPECT_TRUE(portAccepts(form->tcpPort())) << "the first window still serves";

    // Stopping the first window frees its port, so the second window's next start succeeds on it.
    click();
    QTest::mouseClick(control<QPushButton>(second, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(second, "Button1")->text(), "Stop");
    EXPECT_TRUE(portAccepts(second.tcpPort())) << "the port is free again";
}

TEST_F(WindowTest, RequestsAreLoggedAndStartRightAfterStopServes)
{
    click();
    const std::uint16_t port = form->tcpPort();
    // No client is registered, so GETSTATE is refused with NOK code "3".
    EXPECT_EQ(exchangeBesideWindow(port, R"({"type":"GETSTATE"})"),
        R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    // The disconnect is logged after the reply has come back, so the test waits for it before
    // comparing the whole log.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().count("Client disconnected") == 1; }, 10000));
    EXPECT_EQ(log(),
        "\nDevice started: state normal\nClient connected: 127.0.0.1\nGet state request received\nClient "
        "disconnected: 127.0.0.1");

    // A start right after a stop must get the same port and serve at once. A plain OK request is
    // answered with an empty object.
    click();
    click();
    ASSERT_EQ(form->tcpPort(), port);
    EXPECT_EQ(exchangeBesideWindow(port, R"({"type":"OK"})"), "{}");
}

TEST_F(WindowTest, StopAndCloseReturnWhileManyClientsAreConnectedAndLogging)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click();
        const std::uint16_t port = form->tcpPort();
        // ClientLoad keeps clients sending STOP requests to the port until load.stop().
        ClientLoad load(port, R"({"type":"STOP"})", 30, 8);
        // At least 40 answers show the load is running before the stop or close.
        EXPECT_TRUE(QTest::qWaitFor([&] { return load.answered() >= 40; }, 30000));

        if (round == 0) {
            click(); // Stop
            EXPECT_EQ(caption("Button1"), "Start");
        } else {
            // The window closes, then its owner ends the device: every connection and thread too.
            form.reset();
            device.reset();
        }
        load.stop();
        // Only the first round still has a window to read the log from. There, each logged connect
        // must have its disconnect, and there must be at least 70 of them.
        if (form) {
            const QString text = log();
            EXPECT_EQ(text.count("Client connected: 127.0.0.1"), text.count("Client disconnected: 127.0.0.1"));
            EXPECT_GE(text.count("Client connected: 127.0.0.1"), 70);
        }
    }
}

} // namespace

} // namespace kelvara::sim
