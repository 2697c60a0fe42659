/*
 * Tests the patient edit dialog TPatientEdit: its layout, tab order, caption fit and the defaults
 * it shows. It also checks that a TPacient is changed only when OK is clicked with a valid queue
 * id, that digits-only edits refuse typed non-digits, that Enter and Escape press no button, and
 * how a modal run ends. The fixture builds the dialog over its own patient and shows it. The
 * helpers find controls by object name, type text key by key and take a one-string snapshot of the
 * patient, which tests compare before and after.
 */
#include "window/PatientEditForm.h"
#include "common/widgets/WindowFont.h"
#include "common/widgets/tests/CaptionFit.h"
#include "testsupport/ErrorBoxWatcher.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kelvara::sim {

// Lets failures show texts rather than bytes.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Types text key by key like QTest::keyClicks, also characters that no key of the test keyboard
// map produces (č, Ž).
void type(QWidget *widget, const QString &text)
{
    // Each character goes as the text of a key event with Qt::Key_unknown, so the edit inserts it
    // whatever the keyboard map holds.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

class PatientEditFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The patient member is declared before the dialog, so it is destroyed after the dialog
        // that edits it.
        dialog = std::make_unique<TPatientEdit>(patient);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Defaults to QLineEdit. A missing control is a test failure and gives null.
    template <typename T = QLineEdit> T *child(const char *name)
    {
        auto *widget = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!widget) {
            ADD_FAILURE() << "no control " << name;
        }
        return widget;
    }

    void click(const char *button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }

    void retype(const char *edit, const QString &text)
    {
        auto *control = child(edit);
        control->selectAll();
        // Backspace deletes the selection as a key, so the edit sees the whole change as typing.
        QTest::keyClick(control, Qt::Key_Backspace);
        type(control, text);
    }

    // Every field of the patient, card included.
    std::string patientState() const
    {
        // Fields are joined by "|", and the card value is added at the end.
        return patient.toDebugText("|") + "|" + patient.getValueStr(TPacientItem::piKarta);
    }

    TPacient patient;
    std::unique_ptr<TPatientEdit> dialog;
};

TEST_F(PatientEditFormTest, LayoutOfRowsAndButtons)
{
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Editace pacienta"));
    EXPECT_EQ(dialog->size(), QSize(236, 296));
    struct Row {
        const char *label;
        const char *caption;
        const char *control;
    };
    const std::vector<Row> rows{ { "Label1", "Titul před jménem", "EditTitlePre" },
        { "Lbl2", "Titul za jménem", "EditTitlePost" }, { "Label2", "Jméno", "EditName" },
        { "Label3", "Příjmení", "EditLastName" }, { "Label4", "Rodné číslo", "EditSSNumber" },
        { "Label5", "Číslo pojišťovny", "EditInsuranceNumber" }, { "Label6", "Důvod návštěvy", "EditVisitReason" },
        { "Label7", "Id fronty", "EditQueueId" }, { "Label8", "Typ karty", "ComboBoxCardType" } };
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const auto &r = rows[static_cast<std::size_t>(row)];
        auto *label = child<QLabel>(r.label);
        auto *control = child<QWidget>(r.control);
        ASSERT_TRUE(label && control);
        EXPECT_EQ(label->text(), QString::fromUtf8(r.caption));
        // Rows are 27 pixels apart, with the label 3 pixels below its control: in row 2 the label
        // is at y 57 and the edit at y 54.
        EXPECT_EQ(label->pos(), QPoint(0, row * 27 + 3)) << r.label;
        EXPECT_GE(label->width(), label->sizeHint().width()) << r.label << " is clipped";
        // Only the combo in the last row, row 8, is wider: 145 pixels against 121.
        const int width = row == 8 ? 145 : 121;
        EXPECT_EQ(control->geometry(), QRect(91, row * 27, width, 21)) << r.control;
    }
    auto *combo = child<QComboBox>("ComboBoxCardType");
    EXPECT_FALSE(combo->isEditable());
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Karta pojištěnce"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Jiná karta"));
    EXPECT_EQ(combo->itemText(2), QStringLiteral("Bez karty"));

    for (const auto &[name, caption, left] :
        { std::tuple{ "OkButton", "Uložit", 1 }, { "CancelButton", "Zrušit", 161 } }) {
        auto *button = child<QPushButton>(name);
        EXPECT_EQ(button->text(), QString::fromUtf8(caption));
        EXPECT_EQ(button->geometry(), QRect(left, 271, 75, 25));
        // Neither button is a default or auto-default one, so Enter presses neither (see the Enter
        // test below).
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }
    const QFontInfo font(dialog->font());
    EXPECT_EQ(dialog->font().pointSize(), 8);
    EXPECT_FALSE(font.family().isEmpty());
}

TEST_F(PatientEditFormTest, TabOrderRunsFromTheButtonsThroughTheEditsToTheCombo)
{
    QStringList order;
    QWidget *widget = child<QPushButton>("OkButton");
    do {
        // Starting from OK, the walk counts the widgets that take Tab focus and are visible in the
        // dialog. The cap of 20 stops it if the chain never returns to OK.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(dialog.get())) {
            order << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != child<QPushButton>("OkButton") && order.size() < 20);
    EXPECT_EQ(order,
        QStringList({ "OkButton", "CancelButton", "EditTitlePre", "EditTitlePost", "EditName", "EditLastName",
            "EditSSNumber", "EditInsuranceNumber", "EditVisitReason", "EditQueueId", "ComboBoxCardType" }));
}

// Tab pressed in each control moves the focus to the next one in the tab order, and from the last
// back to the first.
TEST_F(PatientEditFormTest, TabMovesTheFocusAlongTheTabOrder)
{
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    const std::vector<const char *> order
        = { "OkButton", "CancelButton", "EditTitlePre", "EditTitlePost", "EditName", "EditLastName", "EditSSNumber",
              "EditInsuranceNumber", "EditVisitReason", "EditQueueId", "ComboBoxCardType", "OkButton" };
    // The focus is given with the Tab reason, as a Tab press would give it.
    child<QWidget>(order[0])->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        ASSERT_EQ(focused->objectName(), QString::fromLatin1(order[i]));
        QTest::keyClick(focused, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(order[i + 1]))
            << "Tab in " << order[i];
    }
    // After a full round of Tabs the patient equals a fresh one, whose card reads "None".
    EXPECT_EQ(patientState(), TPacient().toDebugText("|") + "|None") << "Tab typed nothing";
}

// Each caption fits its control in the dialog's font, with Tahoma from Debian's file or with the
// fallback; every label ends before the controls at x 91.
class PatientEditCaptionTest : public ::testing::TestWithParam<bool>
{
protected:
    // fonts is declared before the dialog, so it is made before the dialog and its font.
    TahomaFileChoice fonts{ GetParam() };
    TPacient patient;
    TPatientEdit dialog{ patient };
};

TEST_P(PatientEditCaptionTest, CaptionsFitTheirControls)
{
    // The case for true is skipped when the font file is not present.
    if (GetParam() && !QFile::exists(WindowFont::kTahomaFile)) {
        GTEST_SKIP() << "fonts-wine is not installed: no Tahoma file to measure with";
    }
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The dialog's family is that font exactly when the parameter is true.
    EXPECT_EQ(QFontInfo(dialog.font()).family() == QStringLiteral("Tahoma"), GetParam())
        << QFontInfo(dialog.font()).family().toStdString();
    std::vector<RightNeighbour> neighbours;
    for (const char *label :
        { "Label1", "Lbl2", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Label8" }) {
        // Every label's right neighbour starts at x 91, where the controls begin.
        neighbours.push_back({ label, 91 });
    }
    const QStringList misfits = captionsThatDoNotFit(dialog, neighbours);
    EXPECT_TRUE(misfits.isEmpty()) << misfits.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fonts, PatientEditCaptionTest, ::testing::Bool(), tahomaFileCaseName);

TEST_F(PatientEditFormTest, NewPatientShowsItsDefaults)
{
    for (const auto *name : { "EditTitlePre", "EditTitlePost", "EditName", "EditLastName", "EditSSNumber",
             "EditInsuranceNumber", "EditVisitReason" }) {
        EXPECT_EQ(child(name)->text(), QString()) << name;
    }
    // A new patient's queue id shows -1, and the card combo shows its third item.
    EXPECT_EQ(child("EditQueueId")->text(), QStringLiteral("-1"));
    EXPECT_EQ(child<QComboBox>("ComboBoxCardType")->currentText(), QStringLiteral("Bez karty"));
}

TEST(PatientEditForm, ShowsTheValuesOfTheGivenPatient)
{
    for (const auto &[card, caption] :
        { std::pair{ TKartaPacient::kpPoj, "Karta pojištěnce" }, std::pair{ TKartaPacient::kpJina, "Jiná karta" } }) {
        TPacient patient;
        patient.titulPred = "MUDr.";
        patient.titulZa = "Ph.D.";
        patient.jmeno = "Eva";
        patient.prijmeni = "Černá";
        patient.rc = "855101/1234";
        patient.zp = "111";
        patient.duvod = "kontrola";
        patient.frontaId = 12;
        patient.karta = card;
        TPatientEdit dialog(patient);
        const auto text = [&](const char *name) {
            return dialog.findChild<QLineEdit *>(QString::fromLatin1(name))->text().toStdString();
        };
        EXPECT_EQ(text("EditTitlePre"), "MUDr.");
        EXPECT_EQ(text("EditTitlePost"), "Ph.D.");
        EXPECT_EQ(text("EditName"), "Eva");
        EXPECT_EQ(text("EditLastName"), "Černá");
        // The slash shows although this edit refuses typed non-digits: the filtering applies only
        // to typing.
        EXPECT_EQ(text("EditSSNumber"), "855101/1234") << "text set by the program shows whole";
        EXPECT_EQ(text("EditInsuranceNumber"), "111");
        EXPECT_EQ(text("EditVisitReason"), "kontrola");
        EXPECT_EQ(text("EditQueueId"), "12");
        EXPECT_EQ(dialog.findChild<QComboBox *>()->currentText(), QString::fromUtf8(caption));
    }
}

TEST_F(PatientEditFormTest, TypedInputIsSavedIntoThePatient)
{
    // jazyk has no control; it is set to show that saving leaves it as it was.
    patient.jazyk = "cs";
    type(child("EditTitlePre"), "MUDr.");
    type(child("EditTitlePost"), "CSc.");
    type(child("EditName"), QStringLiteral("Žofie"));
    type(child("EditLastName"), QStringLiteral("Nováková 2"));
    type(child("EditSSNumber"), "8551011234");
    type(child("EditInsuranceNumber"), "111");
    type(child("EditVisitReason"), QStringLiteral("bolest zad"));
    // The queue id starts at -1, so it is retyped rather than typed after it.
    retype("EditQueueId", "3");
    auto *combo = child<QComboBox>("ComboBoxCardType");
    // Two presses of Up move from the third item to the first.
    QTest::keyClick(combo, Qt::Key_Up);
    QTest::keyClick(combo, Qt::Key_Up);
    ASSERT_EQ(combo->currentText(), QStringLiteral("Karta pojištěnce"));

    click("OkButton");

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(patient.titulPred, "MUDr.");
    EXPECT_EQ(patient.titulZa, "CSc.");
    EXPECT_EQ(patient.jmeno, "Žofie");
    EXPECT_EQ(patient.prijmeni, "Nováková 2");
    EXPECT_EQ(patient.rc, "8551011234");
    EXPECT_EQ(patient.zp, "111");
    EXPECT_EQ(patient.duvod, "bolest zad");
    EXPECT_EQ(patient.frontaId, 3);
    EXPECT_EQ(patient.karta, TKartaPacient::kpPoj);
    EXPECT_EQ(patient.jazyk, "cs") << "fields without a control stay";
    // id has no control, and it stays -1.
    EXPECT_EQ(patient.id, -1);
}

TEST_F(PatientEditFormTest, UntouchedSaveStoresTheDefaults)
{
    click("OkButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(patientState(), TPacient().toDebugText("|") + "|None");
}

TEST_F(PatientEditFormTest, JinaKartaStoresKpJina)
{
    auto *combo = child<QComboBox>("ComboBoxCardType");
    QTest::keyClick(combo, Qt::Key_Up);
    ASSERT_EQ(combo->currentText(), QStringLiteral("Jiná karta"));
    click("OkButton");
    EXPECT_EQ(patient.karta, TKartaPacient::kpJina);
    // kpJina's text value is "Different".
    EXPECT_EQ(patient.getValueStr(TPacientItem::piKarta), "Different");
}

TEST_F(PatientEditFormTest, DigitsOnlyEditsRefuseTypedNonDigits)
{
    for (const auto *name : { "EditSSNumber", "EditInsuranceNumber", "EditQueueId" }) {
        // Of "12ab-3 č4" only the digits are kept, giving "1234". Inserting "5x" is refused as a
        // whole: the text stays "1234", not "12345".
        retype(name, QStringLiteral("12ab-3 č4"));
        EXPECT_EQ(child(name)->text(), QStringLiteral("1234")) << name;
        child(name)->end(false);
        child(name)->insert(QStringLiteral("5x"));
        EXPECT_EQ(child(name)->text(), QStringLiteral("1234")) << name << ": inserted text that is no number";
    }
    type(child("EditName"), QStringLiteral("Eva-1 č"));
    EXPECT_EQ(child("EditName")->text(), QStringLiteral("Eva-1 č"));
}

TEST_F(PatientEditFormTest, DigitsOnlyRefusesLettersAfterTheProgramsMinusSign)
{
    auto *queue = child("EditQueueId");
    queue->end(false);
    // At the end of "-1", typing "x" and "-" is refused, but "5" is taken, giving "-15". The minus
    // sign is only the one the program put there.
    type(queue, "x-");
    EXPECT_EQ(queue->text(), QStringLiteral("-1"));
    type(queue, "5");
    EXPECT_EQ(queue->text(), QStringLiteral("-15"));
    click("OkButton");
    EXPECT_EQ(patient.frontaId, -15);
}

TEST_F(PatientEditFormTest, CancelLeavesThePatientAlone)
{
    const auto before = patientState();
    type(child("EditName"), "Eva");
    retype("EditQueueId", "7");
    QTest::keyClick(child<QComboBox>("ComboBoxCardType"), Qt::Key_Up);
    click("CancelButton");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(patientState(), before);
}

TEST_F(PatientEditFormTest, ClosingByTheFrameIsCancel)
{
    const auto before = patientState();
    type(child("EditName"), "Eva");
    EXPECT_TRUE(dialog->close());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(patientState(), before);
}

TEST_F(PatientEditFormTest, EnterAndEscapePressNoButton)
{
    const auto before = patientState();
    type(child("EditName"), "Eva");
    // Each key is pressed both in an edit and on OK; after each one the dialog must still be open
    // and the patient unchanged.
    for (const auto key : { Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape }) {
        QTest::keyClick(child("EditName"), key);
        QTest::keyClick(child<QPushButton>("OkButton"), key);
        EXPECT_TRUE(dialog->isVisible()) << key;
    }
    EXPECT_EQ(patientState(), before);
}

TEST_F(PatientEditFormTest, BadQueueIdShowsAnErrorAndKeepsTheDialogOpen)
{
    // The error box's caption is the program's name, as the program sets it.
    QApplication::setApplicationName(QStringLiteral("KelvaraSimulator"));
    type(child("EditName"), "Eva");
    // An empty value and 2147483648, one more than the largest 32-bit int, must both be refused.
    for (const auto *bad : { "", "2147483648" }) {
        retype("EditQueueId", QString::fromLatin1(bad));
        // A new watcher is made for each round before the click, so it only counts this round's
        // box.
        testing::ErrorBoxWatcher boxes;
        click("OkButton");
        ASSERT_TRUE(boxes.waitForBox()) << "no error box for \"" << bad << '"';
        ASSERT_EQ(boxes.boxes().size(), 1u);
        const auto &box = boxes.boxes().front();
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.title, QStringLiteral("KelvaraSimulator"));
        // The message names the bad value in quotes and ends with a full stop.
        EXPECT_TRUE(box.text.contains(QString::fromLatin1("\"%1\"").arg(QString::fromLatin1(bad))))
            << box.text.toStdString();
        EXPECT_TRUE(box.text.endsWith(QLatin1Char('.'))) << box.text.toStdString();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(patient.frontaId, -1);
    }

    // After the errors, a valid id still saves, and the name typed before them is kept.
    retype("EditQueueId", "7");
    click("OkButton");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(patient.frontaId, 7);
    EXPECT_EQ(patient.jmeno, "Eva");
}

TEST(PatientEditForm, ModalRunEndsWithTheButtonsResult)
{
    for (const auto *button : { "OkButton", "CancelButton" }) {
        TPacient patient;
        TPatientEdit dialog(patient);
        // A zero-delay shot runs once exec has started its event loop, so the typing and click
        // happen inside the modal run.
        QTimer::singleShot(0, &dialog, [&] {
            type(dialog.findChild<QLineEdit *>(QStringLiteral("EditLastName")), "Modal");
            QTest::mouseClick(dialog.findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        // Ends a run that the click failed to end, so that the test fails instead of hanging.
        QTimer::singleShot(5000, &dialog, [&] { dialog.done(-1); });
        const int result = dialog.exec();
        // OK must end the run as Accepted and store "Modal". Cancel must end it as Rejected and
        // leave the last name empty.
        const bool saved = std::string(button) == "OkButton";
        EXPECT_EQ(result, saved ? QDialog::Accepted : QDialog::Rejected) << button;
        EXPECT_EQ(patient.prijmeni, saved ? "Modal" : "") << button;
    }
}

} // namespace

} // namespace kelvara::sim
