/*
 * Builds the patient dialog with fixed pixel geometry: eight labelled line edits, a card-type
 * combo box and two buttons along the bottom. The constructor fills the controls from the patient
 * (PatientToEdits); OkButtonClick writes them back (EditsToPatient) and accepts only if that does
 * not throw, otherwise it shows the error and stays open. The combo box index maps to a card
 * through kCardsByIndex in both directions, so its items must stay in that order.
 */
#include "window/PatientEditForm.h"

#include "common/DecimalInteger.h"
#include "common/widgets/ErrorBox.h"
#include "common/widgets/WindowFont.h"
#include "window/DigitsOnlyKeyFilter.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <exception>

namespace kelvara::sim {

namespace {

// Rows are 27 pixels apart; a row's edit sits at row × 27 and its label 3 pixels lower, so row 4
// puts the edit at y 108 and the label at 111.
constexpr int kRowSpacing = 27;
constexpr int kControlLeft = 91;
constexpr int kControlWidth = 121;
constexpr int kControlHeight = 21;

// Combo box items by index, with the card each stands for.
constexpr std::array<TKartaPacient, 3> kCardsByIndex{ TKartaPacient::kpPoj, TKartaPacient::kpJina,
    TKartaPacient::kpNeni };

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, int left)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Every button sits at y 271 and is 25 tall, ending at the dialog's bottom edge of 296.
    button->setGeometry(left, 271, 75, 25);
    // A push button in a dialog becomes auto-default by itself; turning both off is what leaves
    // Enter without a button to press.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TPatientEdit::TPatientEdit(TPacient &APatient, QWidget *AOwner)
    : QDialog(AOwner)
    , FPatient(APatient)
{
    setWindowTitle(QStringLiteral("Editace pacienta"));
    setFont(WindowFont::font());

    // The row index sets each pair's position; the last argument installs the digit filter on rows
    // 4, 5 and 7.
    EditTitlePre = addEdit(0, "Label1", QStringLiteral("Titul před jménem"), "EditTitlePre", false);
    EditTitlePost = addEdit(1, "Lbl2", QStringLiteral("Titul za jménem"), "EditTitlePost", false);
    EditName = addEdit(2, "Label2", QStringLiteral("Jméno"), "EditName", false);
    EditLastName = addEdit(3, "Label3", QStringLiteral("Příjmení"), "EditLastName", false);
    EditSSNumber = addEdit(4, "Label4", QStringLiteral("Rodné číslo"), "EditSSNumber", true);
    EditInsuranceNumber = addEdit(5, "Label5", QStringLiteral("Číslo pojišťovny"), "EditInsuranceNumber", true);
    EditVisitReason = addEdit(6, "Label6", QStringLiteral("Důvod návštěvy"), "EditVisitReason", false);
    EditQueueId = addEdit(7, "Label7", QStringLiteral("Id fronty"), "EditQueueId", true);

    addLabel(8, "Label8", QStringLiteral("Typ karty"));
    ComboBoxCardType = new QComboBox(this);
    ComboBoxCardType->setObjectName(QStringLiteral("ComboBoxCardType"));
    ComboBoxCardType->setGeometry(kControlLeft, 8 * kRowSpacing, 145, kControlHeight);
    // Same order as kCardsByIndex: index 0 is kpPoj, 1 kpJina, 2 kpNeni.
    ComboBoxCardType->addItems(
        { QStringLiteral("Karta pojištěnce"), QStringLiteral("Jiná karta"), QStringLiteral("Bez karty") });

    // At x 1 and 161, each 75 wide, so the second ends at 236, the dialog's width.
    OkButton = makeButton(this, "OkButton", QStringLiteral("Uložit"), 1);
    CancelButton = makeButton(this, "CancelButton", QStringLiteral("Zrušit"), 161);
    connect(OkButton, &QPushButton::clicked, this, &TPatientEdit::OkButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TPatientEdit::CancelButtonClick);

    // Tab goes from the save button to cancel, then down the fields in row order, ending at the
    // combo box.
    QWidget *previous = OkButton;
    for (QWidget *next : std::initializer_list<QWidget *>{ CancelButton, EditTitlePre, EditTitlePost, EditName,
             EditLastName, EditSSNumber, EditInsuranceNumber, EditVisitReason, EditQueueId, ComboBoxCardType }) {
        setTabOrder(previous, next);
        previous = next;
    }

    // Fixed size, since every control is placed by absolute position and nothing moves on resize.
    setFixedSize(236, 296);
    // Runs after every control exists, as it writes to all of them.
    PatientToEdits();
}

void TPatientEdit::addLabel(int row, const char *name, const QString &caption)
{
    // Sized to its text, so that no platform font clips the caption.
    auto *label = new QLabel(caption, this);
    label->setObjectName(QString::fromLatin1(name));
    label->move(0, row * kRowSpacing + 3);
    label->adjustSize();
}

QLineEdit *TPatientEdit::addEdit(
    int row, const char *labelName, const QString &caption, const char *editName, bool digitsOnly)
{
    addLabel(row, labelName, caption);
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(editName));
    edit->setGeometry(kControlLeft, row * kRowSpacing, kControlWidth, kControlHeight);
    if (digitsOnly) {
        DigitsOnlyKeyFilter::install(edit);
    }
    return edit;
}

void TPatientEdit::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape; Enter already does nothing, as no button is a default one.
    if (event->key() == Qt::Key_Escape) {
        // Accepted so that Escape goes no further, not to QDialog nor to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TPatientEdit::PatientToEdits()
{
    EditTitlePre->setText(QString::fromStdString(FPatient.titulPred));
    EditTitlePost->setText(QString::fromStdString(FPatient.titulZa));
    EditName->setText(QString::fromStdString(FPatient.jmeno));
    EditLastName->setText(QString::fromStdString(FPatient.prijmeni));
    EditSSNumber->setText(QString::fromStdString(FPatient.rc));
    EditInsuranceNumber->setText(QString::fromStdString(FPatient.zp));
    EditVisitReason->setText(QString::fromStdString(FPatient.duvod));
    // The queue id is shown as a decimal number.
    EditQueueId->setText(QString::number(FPatient.frontaId));
    // A card not found in the table leaves the combo box at its first item, made current when the
    // items were added.
    for (std::size_t index = 0; index < kCardsByIndex.size(); ++index) {
        if (kCardsByIndex[index] == FPatient.karta) {
            ComboBoxCardType->setCurrentIndex(static_cast<int>(index));
        }
    }
}

void TPatientEdit::EditsToPatient()
{
    FPatient.titulPred = EditTitlePre->text().toStdString();
    FPatient.titulZa = EditTitlePost->text().toStdString();
    FPatient.jmeno = EditName->text().toStdString();
    FPatient.prijmeni = EditLastName->text().toStdString();
    FPatient.rc = EditSSNumber->text().toStdString();
    FPatient.zp = EditInsuranceNumber->text().toStdString();
    FPatient.duvod = EditVisitReason->text().toStdString();
    // A conversion failure here comes out as the std::exception that OkButtonClick catches.
    FPatient.frontaId = decimalTextToInt32(EditQueueId->text().toStdString());
    // An index of -1 (no item selected) leaves the patient's card as it was.
    if (const int index = ComboBoxCardType->currentIndex(); index >= 0) {
        FPatient.karta = kCardsByIndex.at(static_cast<std::size_t>(index));
    }
}

void TPatientEdit::OkButtonClick()
{
    try {
        EditsToPatient();
        // Reached only when EditsToPatient returned without throwing.
        accept();
    } catch (const std::exception &error) {
        // The dialog stays open with its text, so the operator can correct the field.
        showErrorBox(this, error.what());
    }
}

void TPatientEdit::CancelButtonClick()
{
    // Closes without calling EditsToPatient.
    reject();
}

} // namespace kelvara::sim
