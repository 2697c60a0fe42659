#pragma once

#include "patients/Pacient.h"

#include <QDialog>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace kelvara::sim {

// The operator's dialog "Editace pacienta" for a new patient. It shows and writes the patient it
// was given and does not own it; "Uložit" writes the controls into the patient and closes with
// Accepted, "Zrušit" and the window frame close with Rejected and leave the patient alone. A queue
// id that is no 32-bit decimal integer is reported in the error box and the dialog stays open.
class TPatientEdit : public QDialog
{
public:
    explicit TPatientEdit(TPacient &APatient, QWidget *AOwner = nullptr);

protected:
    // Neither Enter nor Escape closes the dialog: only its buttons and its frame do.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void addLabel(int row, const char *name, const QString &caption);
    QLineEdit *addEdit(int row, const char *labelName, const QString &caption, const char *editName, bool digitsOnly);
    void PatientToEdits();
    void EditsToPatient();
    void OkButtonClick();
    void CancelButtonClick();

    TPacient &FPatient;
    QLineEdit *EditTitlePre;
    QLineEdit *EditTitlePost;
    QLineEdit *EditName;
    QLineEdit *EditLastName;
    QLineEdit *EditSSNumber;
    QLineEdit *EditInsuranceNumber;
    QLineEdit *EditVisitReason;
    QLineEdit *EditQueueId;
    QComboBox *ComboBoxCardType;
    QPushButton *OkButton;
    QPushButton *CancelButton;
};

} // namespace kelvara::sim
