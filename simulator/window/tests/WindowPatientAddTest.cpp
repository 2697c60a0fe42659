/*
 * Drives the "add patient" path end to end: a click opens a modal patient dialog, and a
 * timer-based driver works the dialog while the click is still blocked. The tests then check the
 * device's patient list, the grid and the notification a registered listener receives. They cover
 * the first ids, cancel and close, card type and names, a rejected empty queue id, and a failed
 * push to one client. They also cover inert double clicks, and client and device-side changes and
 * removals showing up in the grid. SetUp starts the window and registers the fixture's listener,
 * so every add is expected to produce a message there.
 */
#include "window/tests/WindowTestSupport.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "patients/PatientDateTime.h"
#include "testsupport/FreePort.h"
#include "window/PatientEditForm.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

#include <vector>

namespace kelvara::sim {

namespace {

// Drives the patient dialog that the next click opens: waits a bounded time for it to become the
// active modal widget, then runs `act` on it. A dialog that `act` leaves open is cancelled, so no
// modal loop is left hanging.
class DialogDriver
{
public:
    // The 10 ms timer starts before the click, and the dialog's own modal event loop keeps firing
    // it, which is how act runs while the opening mouseClick has not yet returned.
    explicit DialogDriver(std::function<void(TPatientEdit &)> act)
        : m_act(std::move(act))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(10);
    }

    bool ran() const { return m_ran; }

private:
    void poll()
    {
        // Until the dialog opens this is null. It can also be some other modal widget, such as an
        // error box, which the cast turns into null too.
        auto *dialog = dynamic_cast<TPatientEdit *>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            // After 500 empty polls, about five seconds at 10 ms, polling stops and ran() stays
            // false, so a dialog that never opens shows as a failed check.
            if (++m_polls > 500) {
                m_timer.stop();
            }
            return;
        }
        // Stopping first keeps later ticks from calling act a second time while act's own error
        // boxes spin the event loop.
        m_timer.stop();
        m_ran = true;
        m_act(*dialog);
        // A dialog left visible is rejected so that the blocked click can return and the test goes
        // on.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    }

    std::function<void(TPatientEdit &)> m_act;
    QTimer m_timer;
    int m_polls = 0;
    bool m_ran = false;
};

// Types text key by key, also characters that no key of the test keyboard map produces.
void type(QWidget *widget, const QString &text)
{
    // Sending Key_unknown with the character as event text makes a line edit insert it even when
    // no key code produces it, such as an accented letter.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void press(TPatientEdit &dialog, const char *button)
{
    QTest::mouseClick(control<QPushButton>(dialog, button), Qt::LeftButton);
}

void save(TPatientEdit &dialog)
{
    press(dialog, "OkButton");
}

// On a missing or non-object reply this records a failure but still returns an empty object, so
// callers fail on their own find checks instead of crashing.
JsonValue parseObject(const std::optional<std::string> &text)
{
    EXPECT_TRUE(text) << "no notification";
    auto value = parseJson(text.value_or(""));
    EXPECT_TRUE(value && value->isObject()) << text.value_or("");
    return value.value_or(JsonValue::object());
}

// Keeps the stored order of the members, which lets a test check the order of fields in a sent
// object.
std::vector<std::string> memberNames(const JsonValue &object)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < object.size(); ++i) {
        names.push_back(object.nameAt(i));
    }
    return names;
}

class WindowPatientAddTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        grid = control<QTableWidget>(*form, "StringGrid1");
        click();
        // Registered after the start click, so every test begins with this one listener hearing
        // each push.
        registerClient(client.port());
    }

    // Clicks "Přidat pacienta" and lets `act` work the dialog.
    void add(const std::function<void(TPatientEdit &)> &act)
    {
        // The driver must exist before the click, because the click returns only once the modal
        // dialog has closed.
        DialogDriver driver(act);
        QTest::mouseClick(control<QPushButton>(*form, "Button2"), Qt::LeftButton);
        EXPECT_TRUE(driver.ran()) << "the dialog did not open";
    }

    // Copies of the patients in the window's list.
    std::vector<TPacient> patients() { return form->device().patients(); }

    // Row 0 is the header row ("Jmeno", "Prijmeni"). A cell with no item reads as "?", so it
    // cannot pass for an empty name.
    std::vector<std::pair<QString, QString>> gridRows()
    {
        std::vector<std::pair<QString, QString>> rows;
        for (int row = 0; row < grid->rowCount(); ++row) {
            const auto text
                = [&](int column) { return grid->item(row, column) ? grid->item(row, column)->text() : "?"; };
            rows.emplace_back(text(0), text(1));
        }
        return rows;
    }

    QTableWidget *grid = nullptr;
    NotificationListener client;
};

using Rows = std::vector<std::pair<QString, QString>>;

TEST_F(WindowPatientAddTest, UntouchedSavesGetIdsTwoAndThreeAndAreSentToClients)
{
    // The two readings bracket the add, so the stored registration time must fall between them.
    const double before = currentDateTime();
    add(save);
    const double after = currentDateTime();

    auto list = patients();
    ASSERT_EQ(list.size(), 1u);
    const TPacient &first = list[0];
    EXPECT_EQ(first.id, 2);
    EXPECT_EQ(first.frontaId, -1);
    EXPECT_EQ(first.karta, TKartaPacient::kpNeni);
    EXPECT_EQ(first.stav, TStavPacient::spFronta);
    EXPECT_EQ(first.jmeno, "");
    EXPECT_EQ(first.prijmeni, "");
    EXPECT_EQ(first.odbaveni, 0.0);
    EXPECT_GE(first.registrace, before);
    EXPECT_LE(first.registrace, after);
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "", "" } }));
    EXPECT_EQ(grid->rowHeight(1), 24);

    const auto text = client.nextMessage();
    // The whole message must be exactly the patient's own SavetoJSON output wrapped in an
    // UPDATEPATIENT object.
    EXPECT_EQ(text, R"({"type":"UPDATEPATIENT","patient":)" + toCompactText(first.SavetoJSON({})) + "}");
    const JsonValue message = parseObject(text);
    ASSERT_NE(message.find("patient"), nullptr);
    const JsonValue &sent = *message.find("patient");
    // With both names empty, the sent patient has only these six fields, in this order, and no
    // firstName or lastName.
    EXPECT_EQ(
        memberNames(sent), (std::vector<std::string>{ "id", "arrival", "departure", "queueID", "state", "cardInfo" }));
    EXPECT_EQ(sent.find("id")->text(), "2");
    EXPECT_EQ(sent.find("queueID")->text(), "-1");
    EXPECT_EQ(sent.find("cardInfo")->text(), "None");
    EXPECT_TRUE(client.silent());

    add(save);
    list = patients();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].id, 3);
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "", "" }, { "", "" } }));
    const JsonValue second = parseObject(client.nextMessage());
    ASSERT_NE(second.find("patient"), nullptr);
    EXPECT_EQ(second.find("patient")->find("id")->text(), "3");
}

TEST_F(WindowPatientAddTest, CancelAndClosingByTheFrameChangeNothing)
{
    // Both Cancel and closing the frame must leave the list, the grid, the listener and the id
    // counter as they were, even with text typed in.
    add([](TPatientEdit &dialog) {
        type(control<QLineEdit>(dialog, "EditName"), "Eva");
        press(dialog, "CancelButton");
    });
    add([](TPatientEdit &dialog) {
        type(control<QLineEdit>(dialog, "EditLastName"), "Nová");
        dialog.close();
    });
    EXPECT_TRUE(patients().empty());
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" } }));
    EXPECT_TRUE(client.silent()) << "nothing is notified";

    add(save);
    const auto list = patients();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 2) << "the counter did not move";
    EXPECT_EQ(list[0].jmeno, "");
}

TEST_F(WindowPatientAddTest, OtherCardAndTypedNamesAreStoredShownAndSent)
{
    add([](TPatientEdit &dialog) {
        type(control<QLineEdit>(dialog, "EditName"), "Eva");
        type(control<QLineEdit>(dialog, "EditLastName"), "Nováková");
        auto *combo = control<QComboBox>(dialog, "ComboBoxCardType");
        // One step up from the default gives "Jiná karta", which must be stored as kpJina and sent
        // as "Different".
        QTest::keyClick(combo, Qt::Key_Up);
        EXPECT_EQ(combo->currentText(), "Jiná karta");
        save(dialog);
    });
    const auto list = patients();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].karta, TKartaPacient::kpJina);
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Eva", "Nováková" } }));

    const JsonValue message = parseObject(client.nextMessage());
    ASSERT_NE(message.find("patient"), nullptr);
    const JsonValue &sent = *message.find("patient");
    EXPECT_EQ(sent.find("cardInfo")->text(), "Different");
    EXPECT_EQ(sent.find("firstName")->text(), "Eva");
    EXPECT_EQ(sent.find("lastName")->text(), "Nov\xC3\xA1kov\xC3\xA1");
}

TEST_F(WindowPatientAddTest, EmptyQueueIdIsReportedAndTheDialogStaysOpenUntilCorrected)
{
    std::vector<ErrorBox> boxes;
    bool openAfterError = false;
    // 99 cannot be a real count here, so it shows whether act reached the point of reading the
    // list.
    std::size_t patientsWhileOpen = 99;
    add([&](TPatientEdit &dialog) {
        auto *queue = control<QLineEdit>(dialog, "EditQueueId");
        // Clearing the prefilled queue id makes the first save fail its check.
        queue->selectAll();
        QTest::keyClick(queue, Qt::Key_Backspace);
        ASSERT_EQ(queue->text(), "");
        {
            // The watcher lives only in this block, so it catches just the box from the first save
            // and not anything from the corrected one.
            testing::ErrorBoxWatcher watcher;
            save(dialog);
            boxes = watcher.boxes();
        }
        // Read between the two saves: after the error the dialog must still be open and no patient
        // added yet. Typing "7" then lets the second save go through with queue id 7.
        openAfterError = dialog.isVisible();
        patientsWhileOpen = patients().size();
        type(queue, "7");
        save(dialog);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QApplication::applicationDisplayName());
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(openAfterError);
    EXPECT_EQ(patientsWhileOpen, 0u);

    const auto list = patients();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 2);
    EXPECT_EQ(list[0].frontaId, 7);
    EXPECT_EQ(gridRows().size(), 2u);
    const JsonValue message = parseObject(client.nextMessage());
    ASSERT_NE(message.find("patient"), nullptr);
    EXPECT_EQ(message.find("patient")->find("queueID")->text(), "7");
}

TEST_F(WindowPatientAddTest, FailedNotificationIsReportedAndThePatientStays)
{
    NotificationListener later;
    // Registered after the fixture's client and before later, so the failing push sits between two
    // that must still arrive.
    const std::uint16_t closed = testing::closedTcpPort();
    registerClient(closed);
    registerClient(later.port());

    testing::ErrorBoxWatcher boxes;
    add(save);
    ASSERT_TRUE(boxes.waitForBox());
    EXPECT_TRUE(boxes.boxes().front().text.contains(QString::number(closed)))
        << boxes.boxes().front().text.toStdString();
    EXPECT_EQ(patients().size(), 1u);
    EXPECT_EQ(gridRows().size(), 2u);
    EXPECT_TRUE(client.nextMessage());
    EXPECT_TRUE(later.nextMessage()) << "clients after the unreachable one still hear";
    // The add still completes after the failed push, so the dialog is closed and nothing modal
    // remains.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog is left behind";
}

TEST_F(WindowPatientAddTest, DoubleClickOnTheGridDoesNothing)
{
    add([](TPatientEdit &dialog) {
        type(control<QLineEdit>(dialog, "EditName"), "Jan");
        save(dialog);
    });
    ASSERT_TRUE(client.nextMessage());
    const Rows before = gridRows();
    // Double-clicks the header cell and both cells of the patient row; none may open a cell editor
    // or a dialog, or change the rows or the list.
    for (const auto &[row, column] : { std::pair{ 0, 0 }, std::pair{ 1, 1 }, std::pair{ 1, 0 } }) {
        const QRect cell = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_EQ(grid->findChild<QLineEdit *>(), nullptr) << "no cell editor opened";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_EQ(gridRows(), before);
    EXPECT_EQ(patients().size(), 1u);
    EXPECT_TRUE(client.silent());
}

// The operator's patient is what clients fetch and update; a client's update reaches every
// registered client, and the grid shows it only after the operator's next addition.
TEST_F(WindowPatientAddTest, ClientsFetchAndUpdateTheOperatorsPatients)
{
    add([](TPatientEdit &dialog) {
        type(control<QLineEdit>(dialog, "EditName"), "Jan");
        type(control<QLineEdit>(dialog, "EditLastName"), "Novak");
        save(dialog);
    });
    ASSERT_TRUE(client.nextMessage());

    // Sent from another thread because the window answers on the main thread. The arrival time
    // varies, so only the start of the reply and the tail from firstName on are checked.
    const auto list = exchangeBesideWindow(form->tcpPort(), "{\"type\":\"GETPATIENTS\"}\r\n");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->starts_with(R"({"type":"PATIENTLIST","patients":[{"id":2,"arrival":")")) << *list;
    EXPECT_NE(list->find(R"("firstName":"Jan","lastName":"Novak","queueID":-1,"state":"InQueue","cardInfo":"None"}]})"),
        std::string::npos)
        << *list;

    // A client's update is answered with OK, pushed to registered clients and stored in the
    // patient, yet the grid keeps "Novak" until the next add redraws it.
    const auto reply = exchangeBesideWindow(
        form->tcpPort(), "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":2,\"lastName\":\"Svoboda\"}}\r\n");
    EXPECT_EQ(reply, R"({"type":"OK"})");
    const JsonValue pushed = parseObject(client.nextMessage());
    ASSERT_NE(pushed.find("patient"), nullptr);
    EXPECT_EQ(pushed.find("patient")->find("lastName")->text(), "Svoboda");
    EXPECT_EQ(patients().at(0).prijmeni, "Svoboda");
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Jan", "Novak" } }));

    add(save);
    // The next add redraws every row, so Svoboda now shows next to the new empty patient.
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Jan", "Svoboda" }, { "", "" } }));
    EXPECT_TRUE(log().contains("Update patient request received"));
}

// The operator's change and removal of a patient through the device (as the control API makes
// them) show in the grid at once, together with a client's change made before them.
TEST_F(WindowPatientAddTest, TheGridFollowsTheOperatorsChangeAndRemoval)
{
    // Two adds give Jan id 2 and Eva id 3, each pushed to the listener.
    for (const char *name : { "Jan", "Eva" }) {
        add([name](TPatientEdit &dialog) {
            type(control<QLineEdit>(dialog, "EditName"), name);
            save(dialog);
        });
        ASSERT_TRUE(client.nextMessage());
    }
    EXPECT_EQ(exchangeBesideWindow(
                  form->tcpPort(), "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":3,\"lastName\":\"Mala\"}}\r\n"),
        R"({"type":"OK"})");
    ASSERT_TRUE(client.nextMessage());
    // The client's change to id 3 is stored but not yet shown in the grid.
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Jan", "" }, { "Eva", "" } }));

    // A change made through the device redraws the grid at once, so Eva's earlier client change
    // "Mala" appears as well.
    ASSERT_TRUE(form->device().changePatient(2, *parseJson(R"({"lastName":"Novak"})")));
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Jan", "Novak" }, { "Eva", "Mala" } }));
    ASSERT_TRUE(client.nextMessage());

    // Removing id 2 drops its row at once and pushes the patient with state "Deleted".
    ASSERT_TRUE(form->device().removePatient(2));
    EXPECT_EQ(gridRows(), (Rows{ { "Jmeno", "Prijmeni" }, { "Eva", "Mala" } }));
    const JsonValue removed = parseObject(client.nextMessage());
    ASSERT_NE(removed.find("patient"), nullptr);
    EXPECT_EQ(removed.find("patient")->find("state")->text(), "Deleted");
    EXPECT_TRUE(log().contains("Patient 2 removed"));
}

} // namespace

} // namespace kelvara::sim
