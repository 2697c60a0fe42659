/*
 * Checks what a started window pushes to registered clients and what it reports when a push fails.
 * A device-state change sends one STATE message per registration, in registration order. A failed
 * push shows a critical error box and leaves the other clients and the new state untouched. A
 * patient update can also be pushed from a thread other than the window's. SetUp starts the window
 * and focuses the state selector, so each test can register clients and drive the selector by key.
 */
#include "window/tests/WindowTestSupport.h"

#include "common/JsonValue.h"
#include "testsupport/FreePort.h"

#include <QApplication>
#include <QComboBox>

#include <vector>

namespace kelvara::sim {

namespace {

class WindowNotificationTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Starts the window, since the REGISTER requests in the tests need a started window.
        click();
        combo = control<QComboBox>(*form, "comboBoxDeviceState");
        combo->setFocus();
    }

    QComboBox *combo = nullptr;
};

TEST_F(WindowNotificationTest, SelectorSendsTheStateToEveryRegistrationInTurn)
{
    NotificationListener once;
    NotificationListener twice;
    // Registering one port twice makes two registrations, so twice must hear each state twice and
    // once only once.
    registerClient(twice.port());
    registerClient(once.port());
    registerClient(twice.port());

    struct Step {
        Qt::Key key;
        QString item;
        std::string message;
    };
    // End picks the last item, Up the one above it and Home the first, so the three steps go
    // through three different states.
    const std::vector<Step> steps = {
        { Qt::Key_End, "Pozastaveni", R"({"type":"STATE","state":"break","until":"0"})" },
        { Qt::Key_Up, "Mimo ordinacni dobu", R"({"type":"STATE","state":"off"})" },
        { Qt::Key_Home, "Aktivni", R"({"type":"STATE","state":"normal"})" },
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.item.toStdString());
        // A fresh watcher per step keeps a box from an earlier step out of this step's check.
        testing::ErrorBoxWatcher boxes;
        QTest::keyClick(combo, step.key);
        ASSERT_EQ(combo->currentText(), step.item);
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(once.nextMessage(), step.message);
        EXPECT_TRUE(once.silent());
        EXPECT_EQ(twice.nextMessage(), step.message);
        EXPECT_EQ(twice.nextMessage(), step.message);
        EXPECT_TRUE(twice.silent());
    }

    // Stop followed by Start must push nothing, which once still being silent confirms.
    click();
    click();
    EXPECT_TRUE(once.silent()) << "Stop and Start notify nobody";
}

TEST_F(WindowNotificationTest, UnreachableClientIsReportedAndLaterClientsStillHear)
{
    NotificationListener first;
    NotificationListener last;
    // Nothing listens on this port, so the push to the middle registration fails while first and
    // last can still receive.
    const std::uint16_t closed = testing::closedTcpPort();
    registerClient(first.port());
    registerClient(closed);
    registerClient(last.port());

    testing::ErrorBoxWatcher boxes;
    QTest::keyClick(combo, Qt::Key_End);
    // The box may come only after keyClick returns, so the test waits for it rather than reading
    // the list at once.
    ASSERT_TRUE(boxes.waitForBox());
    const ErrorBox box = boxes.boxes().front();
    EXPECT_EQ(box.title, QApplication::applicationDisplayName());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.text.contains(QString::number(closed))) << box.text.toStdString();
    EXPECT_EQ(stateText(form->state()), "break") << "the new state stays in effect";

    const std::string message = R"({"type":"STATE","state":"break","until":"0"})";
    EXPECT_EQ(first.nextMessage(), message);
    EXPECT_EQ(last.nextMessage(), message);
    EXPECT_EQ(form->registeredClients().count(), 3u) << "the unreachable client stays registered";
}

TEST_F(WindowNotificationTest, PatientUpdateCanBeSentFromAnotherThread)
{
    NotificationListener client;
    registerClient(client.port());
    JsonValue patient = JsonValue::object();
    patient.add("id", JsonValue::number(std::int64_t{ 5 })).add("lastName", JsonValue::string("Nov\xC3\xA1k"));
    std::string failure;
    // The main thread keeps serving the window while the update is sent. An exception is kept in
    // failure so the check below reports it instead of it escaping the thread.
    ASSERT_TRUE(runBesideWindow([&] {
        try {
            form->NotifyPatientUpdate(patient);
        } catch (const std::exception &error) {
            failure = error.what();
        }
    }));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(
        client.nextMessage(), "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":5,\"lastName\":\"Nov\xC3\xA1k\"}}");
    EXPECT_TRUE(client.silent());
}

} // namespace

} // namespace kelvara::sim
