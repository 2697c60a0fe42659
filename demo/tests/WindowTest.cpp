#include "FakeLibrary.h"
#include "KelvaraDemo.h"
#include "PatientRecord.h"
#include "common/widgets/WindowFont.h"
#include "common/widgets/tests/CaptionFit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kelvara::demo {

namespace {

using Calls = std::vector<std::string>;

class WindowTest : public ::testing::Test
{
protected:
    // Resetting before the window is made keeps its two creates as the first recorded calls, which
    // callsAfterCreate relies on.
    void SetUp() override
    {
        fake::reset();
        window = std::make_unique<TForm17>();
        window->show();
    }

    void TearDown() override
    {
        window.reset();
        fake::reset();
    }

    // The calls made after the two creates of FormCreate.
    Calls callsAfterCreate()
    {
        Calls calls = fake::calls();
        EXPECT_GE(calls.size(), 2u);
        EXPECT_EQ(
            Calls(calls.begin(), calls.begin() + 2), (Calls{ "createCommunicationHandle", "createCallbackHandle" }));
        return Calls(calls.begin() + 2, calls.end());
    }

    // Devices are set before the click, because findDevices hands out whatever is set at the time
    // of the call.
    void search(const std::vector<const char *> &devices)
    {
        fake::setDevices(devices);
        QTest::mouseClick(window->Button1, Qt::LeftButton);
    }

    // Clicks the item's centre in the viewport, so the selection goes through the mouse path a
    // user takes.
    void selectDevice(int row)
    {
        const QRect item = window->ListBox1->visualItemRect(window->ListBox1->item(row));
        QTest::mouseClick(window->ListBox1->viewport(), Qt::LeftButton, {}, item.center());
    }

    QStringList listBoxItems()
    {
        QStringList items;
        for (int i = 0; i < window->ListBox1->count(); ++i) {
            items << window->ListBox1->item(i)->text();
        }
        return items;
    }

    // Lets the main thread process events until `count` fired callbacks have returned.
    void waitForCallbacks(int count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(fake::callbacksReturned() >= count, 10000);
        // The assertion after the wait catches callbacks beyond the expected number.
        ASSERT_EQ(fake::callbacksReturned(), count);
    }

    std::unique_ptr<TForm17> window;
};

// What a Button2 press records after setDevice, in this order: the three callback setters on the
// callback handle, then tying, registering and starting the ping timer.
const Calls kRegistration = {
    "setPatientsChangedCallback(callback)",
    "setErrorCallback(callback)",
    "setStateChangedCallback(callback)",
    "setCallbackForComm(comm, callback)",
    "registerClient(comm, 44444, 0)",
    "startPingTimer(comm)",
};

// The whole expected recording of one press, e.g. "setDevice(comm, ABC123)" followed by the six
// calls above.
Calls registration(const std::string &device)
{
    Calls calls{ "setDevice(comm, " + device + ")" };
    calls.insert(calls.end(), kRegistration.begin(), kRegistration.end());
    return calls;
}

TEST_F(WindowTest, StartsWithItsControlsAndBothHandles)
{
    EXPECT_EQ(window->windowTitle(), "Form17");
    EXPECT_EQ(window->Label1->text(), "Nalezená zařízení");
    EXPECT_EQ(window->Button1->text(), "Hledat");
    EXPECT_EQ(window->Button2->text(), "Nastavit zarizeni");
    EXPECT_EQ(window->Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(window->Memo2->toPlainText(), "Memo2");
    EXPECT_EQ(window->ListBox1->count(), 0);
    // Creating the window makes no call beyond the two creates.
    EXPECT_EQ(callsAfterCreate(), Calls{});
}

TEST_F(WindowTest, SearchListsTheDevicesInUiTextAndGivesTheListBack)
{
    // A null ID shows as an empty item, and the count of 3 that is given back includes it.
    search({ "ABC123", "P\xF8\xEDjem", nullptr });
    EXPECT_EQ(listBoxItems(), (QStringList{ "ABC123", "Příjem", "" }));
    EXPECT_EQ(callsAfterCreate(), (Calls{ "findDevices(comm)", "freeStringArray(3)" }));
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(WindowTest, SearchFindingNothingEmptiesTheListAndStillGivesItBack)
{
    search({ "OLD1", "OLD2" });
    // An empty search clears the old items and still gives back the null list with count 0.
    search({});
    EXPECT_EQ(window->ListBox1->count(), 0);
    EXPECT_EQ(callsAfterCreate(),
        (Calls{ "findDevices(comm)", "freeStringArray(2)", "findDevices(comm)", "freeStringArray(0)" }));
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(WindowTest, SetDeviceWithoutSelectionCallsNothing)
{
    search({ "ABC123" });
    // With no row selected, Button2 records nothing after the search.
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_EQ(callsAfterCreate(), (Calls{ "findDevices(comm)", "freeStringArray(1)" }));
}

TEST_F(WindowTest, EveryPressOfSetDeviceRepeatsTheWholeRegistration)
{
    search({ "ABC123", "P\xF8\xEDjem" });
    selectDevice(0);
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    selectDevice(1);
    QTest::mouseClick(window->Button2, Qt::LeftButton);

    Calls expected{ "findDevices(comm)", "freeStringArray(2)" };
    // The second press repeats every step, with no unregistering in between.
    for (const Calls &press : { registration("ABC123"), registration("P\xF8\xEDjem") }) {
        expected.insert(expected.end(), press.begin(), press.end());
    }
    EXPECT_EQ(callsAfterCreate(), expected);
}

TEST_F(WindowTest, EmptyDeviceNameIsPassedAsEmptyText)
{
    search({ nullptr });
    selectDevice(0);
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    const Calls calls = callsAfterCreate();
    ASSERT_GE(calls.size(), 3u);
    // The empty item reaches setDevice as empty text; a null pointer would have been recorded as
    // "<null>".
    EXPECT_EQ(calls[2], "setDevice(comm, )");
}

// Tab pressed in each control moves the focus to the next one in the tab order, also out of the two
// text boxes, and from the last back to the first.
TEST_F(WindowTest, TabMovesTheFocusAlongTheTabOrder)
{
    search({ "ABC123" });
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // ListBox1 appears at both ends to check the wrap from Memo2 back to the first control.
    const std::vector<QWidget *> order
        = { window->ListBox1, window->Button1, window->Button2, window->Memo1, window->Memo2, window->ListBox1 };
    order[0]->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_EQ(focused, order[i]) << (focused ? focused->objectName().toStdString() : "no focus");
        QTest::keyClick(focused, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i + 1]) << "Tab in " << order[i]->objectName().toStdString();
    }
    EXPECT_EQ(window->Memo1->toPlainText(), "Memo1") << "Tab typed nothing";
    EXPECT_EQ(window->Memo2->toPlainText(), "Memo2") << "Tab typed nothing";
}

// Each caption fits its control in the window's font, with Tahoma from Debian's file or with the
// fallback; "Nalezená zařízení" ends before "Pacienti", and "Pacienti" before "Zpravy".
class WindowCaptionTest : public WindowTest, public ::testing::WithParamInterface<bool>
{
protected:
    // Chosen before the fixture makes the window.
    TahomaFileChoice fonts{ GetParam() };
};

TEST_P(WindowCaptionTest, CaptionsFitTheirControls)
{
    // When the Tahoma case is asked for but its file is absent, the case is skipped rather than
    // failed.
    if (GetParam() && !QFile::exists(WindowFont::kTahomaFile)) {
        GTEST_SKIP() << "fonts-wine is not installed: no Tahoma file to measure with";
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The window's resolved family must be Tahoma exactly when the parameter asks for it.
    EXPECT_EQ(QFontInfo(window->font()).family() == "Tahoma", GetParam())
        << QFontInfo(window->font()).family().toStdString();
    const QStringList misfits = captionsThatDoNotFit(*window, { { "Label1", 200 }, { "Pacienti", 504 } });
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowCaptionTest, ::testing::Bool(), tahomaFileCaseName);

// Each test starts with a window that has searched, selected "ABC123" and registered.
class RegisteredWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        search({ "ABC123" });
        selectDevice(0);
        QTest::mouseClick(window->Button2, Qt::LeftButton);
        // Counted after registration, so newCalls leaves out the search and the registration.
        m_callsBefore = fake::calls().size();
    }

    // The calls made since the window registered.
    Calls newCalls()
    {
        const Calls calls = fake::calls();
        return Calls(calls.begin() + static_cast<std::ptrdiff_t>(m_callsBefore), calls.end());
    }

private:
    std::size_t m_callsBefore = 0;
};

TEST_F(RegisteredWindowTest, PatientsChangedFromTheLibrarysThreadRefillsMemo1)
{
    // A null name prints as empty text between the spaces, so record 12 reads "Jmeno:  Dvořák id:
    // 12" with two spaces.
    fake::setPatients({ patientRecord(7, "Jan", "Nov\xE1k"), patientRecord(12, nullptr, "Dvo\xF8\xE1k"),
        patientRecord(3, "Eva", nullptr) });
    fake::firePatientsChanged();
    waitForCallbacks(1);

    EXPECT_EQ(window->Memo1->toPlainText(), "Jmeno: Jan Novák id: 7\nJmeno:  Dvořák id: 12\nJmeno: Eva  id: 3");
    // The library's thread waits inside the callback while the main thread fetches and gives back.
    EXPECT_EQ(newCalls(), (Calls{ "patientsChanged begin", "getPat(comm)", "freePatients(3)", "patientsChanged end" }));
    EXPECT_EQ(fake::problems(), "");
}

// A callback that comes while the window closes never reaches the freed window, and the library's
// thread that waits in it goes on.
TEST_F(RegisteredWindowTest, CallbacksWhileTheWindowClosesAreDropped)
{
    // Twenty rounds vary the timing between the callback threads and the window's destruction.
    // Each round waits for both callbacks, then resets and registers a fresh window.
    for (int round = 0; round < 20; ++round) {
        fake::fireStateChanged(1, 0);
        fake::firePatientsChanged();
        window.reset();
        // Both callbacks must return even though the window is already gone.
        EXPECT_TRUE(QTest::qWaitFor([] { return fake::callbacksReturned() == 2; }, 10000)) << "round " << round;
        fake::reset();
        window = std::make_unique<TForm17>();
        window->show();
        search({ "ABC123" });
        selectDevice(0);
        QTest::mouseClick(window->Button2, Qt::LeftButton);
    }
}

TEST_F(RegisteredWindowTest, PatientsChangedWithNoPatientsLeavesMemo1Empty)
{
    // No patients were set, so getPat hands out a null list with count 0, which must still be
    // given back.
    fake::firePatientsChanged();
    waitForCallbacks(1);
    EXPECT_EQ(window->Memo1->toPlainText(), "");
    EXPECT_EQ(newCalls(), (Calls{ "patientsChanged begin", "getPat(comm)", "freePatients(0)", "patientsChanged end" }));
    EXPECT_EQ(fake::problems(), "");
}

TEST_F(RegisteredWindowTest, StateAndErrorCallbacksAppendBelowMemo2)
{
    fake::fireStateChanged(3, 45000.75);
    waitForCallbacks(1);
    fake::fireError("Chyba spojen\xED se za\xF8\xEDzen\xEDm");
    waitForCallbacks(2);
    // A null message shows as empty text after "Error: ".
    fake::fireError(nullptr);
    waitForCallbacks(3);
    fake::fireStateChanged(-1, 0);
    waitForCallbacks(4);

    EXPECT_EQ(window->Memo2->toPlainText(),
        "Memo2\nState change: 3\nError: Chyba spojení se zařízením\nError: \nState change: -1");
    // State and error callbacks leave Memo1 untouched.
    EXPECT_EQ(window->Memo1->toPlainText(), "Memo1");
}

TEST_F(RegisteredWindowTest, CallbackOnTheMainThreadRunsAtOnce)
{
    // On the main thread the callbacks act before returning, so no waiting is needed. Nothing
    // records begin or end, because only fire does that.
    onStateChanged(window.get(), 9, 0);
    EXPECT_EQ(window->Memo2->toPlainText(), "Memo2\nState change: 9");
    onChanged(window.get());
    EXPECT_EQ(newCalls(), (Calls{ "getPat(comm)", "freePatients(0)" }));
}

TEST_F(WindowTest, DestroyingUnregistersStopsAndDeletesInOrder)
{
    // Expected order: unregister, stop the ping timer, then delete the communication handle before
    // the callback handle.
    window.reset();
    EXPECT_EQ(callsAfterCreate(),
        (Calls{ "unRegisterClient(comm)", "stopPingTimer(comm)", "deleteCommunicationHandle(comm)",
            "deleteCallbackHandle(callback)" }));
}

} // namespace

} // namespace kelvara::demo
