#pragma once

#include "patients/Pacient.h"
#include "patients/PatientDateTime.h"

namespace kelvara::sim {

// The worked example of the patient record: Jan Novák, id 2, arrived 14 December 2020 9:42:00,
// queue 1, insurance card, all other texts empty.
inline TPacient janNovak()
{
    TPacient patient;
    patient.id = 2;
    patient.registrace = encodeDateTime(DateTimeParts{ 2020, 12, 14, 9, 42, 0, 0 });
    patient.jmeno = "Jan";
    patient.prijmeni = "Novák";
    patient.frontaId = 1;
    patient.karta = TKartaPacient::kpPoj;
    return patient;
}

// A patient with every field set, the times with fractions of a second.
inline TPacient everyFieldSet()
{
    TPacient patient;
    patient.id = 7;
    patient.registrace = encodeDateTime(DateTimeParts{ 2021, 3, 4, 7, 8, 9, 640 });
    patient.odbaveni = encodeDateTime(DateTimeParts{ 2021, 3, 4, 10, 11, 12, 5 });
    patient.titulPred = "MUDr.";
    patient.jmeno = "Eva";
    patient.prijmeni = "Černá";
    patient.titulZa = "Ph.D.";
    patient.rc = "8551011234";
    patient.zp = "111";
    patient.duvod = "kontrola \"po\" operaci";
    patient.frontaId = 3;
    patient.jazyk = "cs";
    patient.stav = TStavPacient::spOdbaven;
    patient.karta = TKartaPacient::kpJina;
    return patient;
}

} // namespace kelvara::sim
