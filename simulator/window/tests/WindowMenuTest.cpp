/*
 * Drives the window's menu bar, its shortcuts and mnemonics, the status line, the tool panels and
 * the about window, checking that each entry does what the matching control does. The fixture
 * activates the window first, since key presses reach shortcuts only in the active window. Entries
 * are reached by mouse clicks through helpers, by shortcuts and by Alt mnemonics. A modal dialog
 * is answered by a polling timer armed before the key that opens it. Panels and the about window
 * are checked to be separate windows that are not modal.
 */
#include "testsupport/ErrorBoxWatcher.h"
#include "testsupport/FreePort.h"
#include "window/AboutWindow.h"
#include "window/ClientsPanel.h"
#include "window/ConformancePanel.h"
#include "window/FaultsPanel.h"
#include "window/PatientEditForm.h"
#include "window/StatusLine.h"
#include "window/tests/MenuDriver.h"
#include "window/tests/WindowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace kelvara::sim {

namespace {

// The window active, so that its shortcuts reach it.
class WindowMenuTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(form.get(), static_cast<Qt::Key>(key), modifiers);
    }

    QString statusText() { return form->statusLine().deviceText(); }
};

// Presses OK in the patient dialog once it is the active modal window; bounded by a poll count.
void acceptPatientDialogWhenShown(bool &accepted)
{
    // The timer lives on the heap and deletes itself, so it outlives this function and can fire
    // inside the dialog's modal loop.
    auto *timer = new QTimer;
    // Shared so that the count survives the copies Qt keeps of the lambda.
    auto polls = std::make_shared<int>(0);
    // `accepted` is captured by reference, so the caller's flag has to live until the timer stops.
    QObject::connect(timer, &QTimer::timeout, [timer, polls, &accepted] {
        auto *dialog = dynamic_cast<TPatientEdit *>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            accepted = true;
            QTest::mouseClick(control<QPushButton>(*dialog, "OkButton"), Qt::LeftButton);
        }
        // At 10 ms a poll, 500 polls give up after about five seconds if no dialog appears.
        if (dialog != nullptr || ++*polls > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

TEST_F(WindowMenuTest, MenuBarAndStatusLineAddToTheHeightAndMoveNoControl)
{
    QWidget *client = form->clientArea();
    ASSERT_NE(client, nullptr);
    const int barHeight = form->menuBar()->height();
    const int statusHeight = form->statusLine().height();
    EXPECT_GT(barHeight, 0);
    EXPECT_GT(statusHeight, 0);
    // The client area keeps the 889 by 513 layout, with the menu bar above and the status line
    // below, so the window is the exact sum: a 30-pixel bar and a 20-pixel status line would make
    // it 889 by 563, with the status line starting at 543.
    EXPECT_EQ(client->geometry(), QRect(0, barHeight, 889, 513));
    EXPECT_EQ(form->size(), QSize(889, 513 + barHeight + statusHeight));
    EXPECT_EQ(form->statusLine().geometry().top(), barHeight + 513);
    // Every control of the window stands in the client area.
    for (const char *name : { "Label1", "Label2", "Button1", "labelDeviceState", "comboBoxDeviceState", "Label3",
             "Label4", "Label5", "Memo1", "Button2", "StringGrid1" }) {
        EXPECT_EQ(control<QWidget>(*form, name)->parentWidget(), client) << name;
    }
    // Memo1 keeps its place in the client area, (560, 27), moved down only by the bar.
    EXPECT_EQ(control<QWidget>(*form, "Memo1")->mapTo(form.get(), QPoint(0, 0)), QPoint(560, 27 + barHeight));
    // Hidden actions are left out, so only the visible menus are compared.
    const QStringList titles = [&] {
        QStringList visible;
        for (QAction *action : form->menuBar()->actions()) {
            if (action->isVisible()) {
                visible << action->text();
            }
        }
        return visible;
    }();
    EXPECT_EQ(titles, (QStringList{ "&Zarizeni", "&Nastroje", "&Log", "N&apoveda" }));
}

// The mnemonic letter of `text` ("&Log": L), lower case; none without one.
QChar mnemonicOf(const QString &text)
{
    // For "&Log" the '&' is at 0 and the letter at 1 is L, returned as l; no '&', or one at the
    // very end, gives a null QChar.
    const qsizetype at = text.indexOf('&');
    return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
}

// Every entry of the menu bar and of each menu has a mnemonic of its own, and no two shortcuts are
// the same: a letter or a key used twice would pick neither entry.
TEST_F(WindowMenuTest, MnemonicsAndShortcutsAreUniqueInEachMenu)
{
    // An added tool panel entry is included so its mnemonic and shortcut are checked against the
    // stock ones.
    form->addToolPanel("&Zkusebni panel", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K),
        [](QWidget *owner) { return new QWidget(owner); });
    // The list grows with every submenu found and is walked by index, so each submenu is visited
    // after its parent.
    std::vector<QList<QAction *>> menus{ form->menuBar()->actions() };
    QStringList shortcuts;
    for (std::size_t i = 0; i < menus.size(); ++i) {
        // Mnemonic letters only have to differ within one menu, while shortcuts have to differ
        // across all menus.
        std::map<QChar, QString> letters;
        for (QAction *action : menus[i]) {
            // Separators and hidden entries cannot be picked, so they are skipped.
            if (action->isSeparator() || !action->isVisible()) {
                continue;
            }
            if (action->menu() != nullptr) {
                menus.push_back(action->menu()->actions());
            }
            const QChar letter = mnemonicOf(action->text());
            EXPECT_FALSE(letter.isNull()) << "no mnemonic: " << action->text().toStdString();
            // emplace keeps the first entry with a letter, so a clash reports both texts.
            const auto [place, added] = letters.emplace(letter, action->text());
            EXPECT_TRUE(added) << action->text().toStdString() << " and " << place->second.toStdString();
            if (!action->shortcut().isEmpty()) {
                EXPECT_FALSE(shortcuts.contains(action->shortcut().toString()))
                    << action->shortcut().toString().toStdString();
                shortcuts << action->shortcut().toString();
            }
        }
    }
    EXPECT_GE(menus.size(), 5u) << "the menus and the state submenu";
}

TEST_F(WindowMenuTest, StartStopByMenuClickShortcutAndMnemonicDoesWhatTheButtonDoes)
{
    // The Start entry acts as the button does: caption, label, TCP port and state selector all
    // change.
    ASSERT_TRUE(clickMenu(*form, "&Zarizeni", "&Start"));
    EXPECT_EQ(caption("Button1"), "Stop");
    EXPECT_EQ(caption("Label2"), "Aktivní");
    EXPECT_TRUE(portAccepts(tcpPort));
    EXPECT_TRUE(shown("comboBoxDeviceState"));

    // Ctrl+T stops the device and closes its TCP port, leaving the state off.
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(caption("Button1"), "Start");
    EXPECT_FALSE(portAccepts(tcpPort));
    EXPECT_EQ(stateText(form->state()), "off");

    // Alt+Z opens the device menu, S starts.
    key(Qt::Key_Z, Qt::AltModifier);
    QMenu *device = form->menuBar()->findChild<QMenu *>("MenuDevice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->isVisible(); }, 2000));
    // With the menu open, the plain letter of an entry picks it.
    QTest::keyClick(device, Qt::Key_S);
    EXPECT_EQ(caption("Button1"), "Stop");
    EXPECT_TRUE(portAccepts(tcpPort));
    // The entry now reads as the button does.
    EXPECT_EQ(form->findChild<QAction *>("ActionStartStop")->text(), "S&top");
    ASSERT_TRUE(clickMenu(*form, "&Zarizeni", "S&top"));
    EXPECT_EQ(caption("Button1"), "Start");
}

TEST_F(WindowMenuTest, StateEntriesSetTheStateAsTheSelectorDoes)
{
    QMenu *stateMenu = form->findChild<QMenu *>("MenuDeviceState");
    ASSERT_NE(stateMenu, nullptr);
    for (QAction *action : stateMenu->actions()) {
        // The state entries stay disabled until the device starts.
        EXPECT_FALSE(action->isEnabled()) << "no state while stopped";
    }
    click();
    auto *combo = control<QComboBox>(*form, "comboBoxDeviceState");
    struct Step {
        int key;
        std::string state;
        QString item;
    };
    // The sequence begins with off, so each step leaves the state before it, starting from the
    // normal state that a start gives.
    for (const Step &step : { Step{ Qt::Key_2, "off", "Mimo ordinacni dobu" },
             Step{ Qt::Key_3, "break", "Pozastaveni" }, Step{ Qt::Key_1, "normal", "Aktivni" } }) {
        // Failures inside the loop name the state being tried.
        SCOPED_TRACE(step.state);
        key(step.key, Qt::ControlModifier);
        EXPECT_EQ(stateText(form->state()), step.state);
        EXPECT_EQ(combo->currentText(), step.item);
    }
    // Through the submenu with the mouse.
    QMenu *device = openMenu(*form, "&Zarizeni");
    ASSERT_NE(device, nullptr);
    // The state submenu opens from its own entry in the device menu.
    ASSERT_TRUE(clickEntry(*device, "Stav &zarizeni"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateMenu->isVisible(); }, 2000));
    ASSERT_TRUE(clickEntry(*stateMenu, "&Pozastaveni"));
    EXPECT_EQ(stateText(form->state()), "break");
    EXPECT_EQ(combo->currentText(), "Pozastaveni");
    // After picking the break entry, the entry at index 2 is checked and the first one is not.
    EXPECT_TRUE(stateMenu->actions().at(2)->isChecked());
    EXPECT_FALSE(stateMenu->actions().at(0)->isChecked());
}

TEST_F(WindowMenuTest, AddPatientEntryOpensThePatientDialog)
{
    bool accepted = false;
    // Armed before the shortcut, so the timer also fires while the dialog that the key opens is
    // shown.
    acceptPatientDialogWhenShown(accepted);
    key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(accepted) << "the dialog did not open";
    EXPECT_EQ(form->device().patients().size(), 1u);
    // The accepted dialog adds one patient, which the grid shows in row 1.
    EXPECT_EQ(control<QTableWidget>(*form, "StringGrid1")->rowCount(), 2);
}

TEST_F(WindowMenuTest, ToolPanelsOpenFromTheToolsMenuAsWindowsThatAreNotModal)
{
    int made = 0;
    QPointer<QWidget> madePanel;
    // The factory counts its calls and keeps a guarded pointer to what it made, which turns null
    // if the panel is deleted.
    QAction *entry
        = form->addToolPanel("&Zkusebni panel", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K), [&](QWidget *owner) {
              ++made;
              madePanel = new QWidget(owner);
              return madePanel.data();
          });
    ASSERT_NE(entry, nullptr);
    QMenu *tools = form->toolsMenu().menu();
    EXPECT_TRUE(tools->menuAction()->isVisible());
    ASSERT_TRUE(clickMenu(*form, "&Nastroje", "&Zkusebni panel"));
    ASSERT_EQ(made, 1);
    ASSERT_TRUE(madePanel);
    EXPECT_TRUE(madePanel->isVisible());
    EXPECT_TRUE(madePanel->isWindow());
    EXPECT_EQ(madePanel->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The window title is the entry text without its mnemonic mark.
    EXPECT_EQ(madePanel->windowTitle(), "Zkusebni panel");
    // The menu hands back the panel it made for the entry.
    EXPECT_EQ(form->toolsMenu().panel(entry), madePanel.data());

    // Closed and opened again by its shortcut: the same panel.
    madePanel->close();
    // The panel, as its own window, took activation, so the form has to be active again for its
    // shortcut to reach it.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(madePanel->isVisible());
    // The window still answers while the panel is open.
    click();
    EXPECT_EQ(caption("Button1"), "Stop");
}

TEST_F(WindowMenuTest, StatusLineFollowsTheDeviceAndShowsTheClientErrorMark)
{
    EXPECT_TRUE(statusText().startsWith("Zastaveno")) << statusText().toStdString();
    click();
    const QString serving = statusText();
    EXPECT_TRUE(serving.startsWith("Bezi")) << serving.toStdString();
    // The running status names both ports and ends with the count of registered clients.
    EXPECT_TRUE(serving.contains(QStringLiteral("TCP %1").arg(tcpPort))) << serving.toStdString();
    EXPECT_TRUE(serving.contains(QStringLiteral("UDP %1").arg(form->udpPort()))) << serving.toStdString();
    EXPECT_TRUE(serving.endsWith("Klientu: 0")) << serving.toStdString();

    NotificationListener listener;
    // The status line takes up a new registration later, so the count is polled.
    registerClient(listener.port());
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusText().endsWith("Klientu: 1"); }, 5000))
        << statusText().toStdString();

    EXPECT_EQ(form->statusLine().markText(), "");
    // A nonzero count shows the client error mark and its widget; zero clears the text and hides
    // the widget.
    form->setClientErrorMark(2);
    EXPECT_EQ(form->statusLine().markText(), "Chyby klientu: 2");
    EXPECT_TRUE(form->findChild<QWidget *>("StatusClientErrors")->isVisible());
    form->setClientErrorMark(0);
    EXPECT_EQ(form->statusLine().markText(), "");
    EXPECT_FALSE(form->findChild<QWidget *>("StatusClientErrors")->isVisible());

    click();
    EXPECT_TRUE(statusText().startsWith("Zastaveno")) << statusText().toStdString();
}

// The device's panels are in the Tools menu, each opened by its shortcut as a window that is not
// modal and shows this window's device.
TEST_F(WindowMenuTest, ToolsMenuOpensTheClientsFaultsAndConformancePanels)
{
    QStringList titles;
    for (QAction *action : form->toolsMenu().entries()) {
        titles << action->text();
    }
    // The device's panels are the stock entries in this order, which the index used below relies
    // on.
    ASSERT_EQ(titles, (QStringList{ "&Klienti", "&Poruchy", "&Shoda s protokolem" }));
    const std::vector<std::pair<int, std::function<bool(QWidget *)>>> cases{
        { Qt::Key_K, [](QWidget *panel) { return dynamic_cast<ClientsPanel *>(panel) != nullptr; } },
        { Qt::Key_P, [](QWidget *panel) { return dynamic_cast<FaultsPanel *>(panel) != nullptr; } },
        { Qt::Key_O, [](QWidget *panel) { return dynamic_cast<ConformancePanel *>(panel) != nullptr; } },
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // Each opened panel takes activation, so the form is activated again before the next
        // shortcut.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        key(cases[index].first, Qt::ControlModifier | Qt::ShiftModifier);
        // The panel is looked up through the entry at the same index as the case.
        QWidget *panel = form->toolsMenu().panel(form->toolsMenu().entries().at(static_cast<qsizetype>(index)));
        ASSERT_NE(panel, nullptr) << index;
        EXPECT_TRUE(cases[index].second(panel)) << index;
        EXPECT_TRUE(panel->isVisible()) << index;
        EXPECT_EQ(panel->windowModality(), Qt::NonModal) << index;
    }
}

// A client whose listener refuses a notification breaks the protocol: the status line says so
// while no panel is open.
TEST_F(WindowMenuTest, StatusLineMarksAClientErrorWithNoPanelOpen)
{
    click();
    // Nothing listens on this port, so any notification sent to the client is refused.
    registerClient(kelvara::testing::closedTcpPort());
    EXPECT_EQ(form->statusLine().markText(), "");
    // The refused notification is also shown in the error box, which the watcher closes.
    testing::ErrorBoxWatcher boxes;
    // Changing the state with Ctrl+2 brings about the notification that gets refused.
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(boxes.boxes().size(), 1U);
    // Polled, as the mark may only appear after the key press has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->statusLine().markText() == "Chyby klientu: 1"; }, 5000))
        << form->statusLine().markText().toStdString();
    // No tool panel has been made, so the mark comes from the window alone.
    for (QAction *action : form->toolsMenu().entries()) {
        EXPECT_EQ(form->toolsMenu().panel(action), nullptr);
    }
}

// Restart, as a device that rebooted: the registry empties, the identifier stays and the device serves.
TEST_F(WindowMenuTest, RestartEntryEmptiesTheRegistryAndKeepsTheIdentifier)
{
    click();
    NotificationListener listener;
    registerClient(listener.port());
    ASSERT_EQ(form->registeredClients().count(), 1U);
    const std::string id = form->device().id();
    // Ctrl+R empties the registry at once, while the identifier and the started state stay as they
    // were.
    key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(form->registeredClients().count(), 0U);
    EXPECT_EQ(form->device().id(), id);
    EXPECT_EQ(caption("Button1"), "Stop");
    // With the registry empty, a GETSTATE request is refused as coming from no registered client.
    EXPECT_EQ(exchangeBesideWindow(tcpPort, R"({"type":"GETSTATE"})"),
        std::optional<std::string>(R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})"));
    // The status line catches up with the empty registry later, so it is polled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusText().endsWith("Klientu: 0"); }, 5000))
        << statusText().toStdString();
}

TEST_F(WindowMenuTest, AboutTellsVersionIdPortsControlPortAndDocumentation)
{
    click();
    // F1 opens the about window, and it opens as a window that is not modal.
    key(Qt::Key_F1);
    AboutWindow &about = form->aboutWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return about.isVisible(); }, 2000));
    EXPECT_EQ(about.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const QString text = about.text();
    EXPECT_TRUE(text.contains(QString::fromStdString(form->device().id()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("TCP port: %1").arg(tcpPort))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("UDP port: %1").arg(form->udpPort()))) << text.toStdString();
    EXPECT_TRUE(text.contains("README.md")) << text.toStdString();
    EXPECT_TRUE(text.contains("docs/")) << text.toStdString();
    EXPECT_FALSE(text.contains("Ridici port")) << "no control API serves";

    // Setting a control port adds it to the text of the open about window at once.
    form->setControlPort(45678);
    EXPECT_TRUE(about.text().contains("Ridici port: 45678")) << about.text().toStdString();
    // Closed, it stays closed when the facts change, and the menu opens it again.
    about.close();
    // The closed about window stays closed when the facts change; the menu entry opens it again,
    // showing the new port.
    form->setControlPort(45679);
    EXPECT_FALSE(about.isVisible());
    ASSERT_TRUE(clickMenu(*form, "N&apoveda", "&O programu"));
    EXPECT_TRUE(about.isVisible());
    EXPECT_TRUE(about.text().contains("Ridici port: 45679")) << about.text().toStdString();
}

} // namespace

} // namespace kelvara::sim
