/*
 * Keeps the patient list under one mutex and merges the device's list replies with notified
 * patients. applyNotified records each patient both in the list and in m_notified. applyFetched
 * replaces the whole list, but first restores from m_notified each text that the reply holds only
 * in its reduced ASCII form.
 */
#include "PatientCache.h"

#include "common/Utf8.h"

#include <algorithm>
#include <array>
#include <string>

namespace kelvara {

namespace {

// The text members that a list reply may have reduced; id, queue, state and card are taken from
// the reply as they are.
constexpr std::array<std::string Patient::*, 10> kTexts
    = { &Patient::registrace, &Patient::odbaveni, &Patient::titulPred, &Patient::jmeno, &Patient::prijmeni,
          &Patient::titulZa, &Patient::rc, &Patient::zp, &Patient::duvod, &Patient::jazyk };

} // namespace

std::vector<Patient> PatientCache::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_patients;
}

void PatientCache::applyNotified(const Patient &patient)
{
    std::lock_guard lock(m_mutex);
    m_notified[patient.id] = patient;
    const auto known
        = std::find_if(m_patients.begin(), m_patients.end(), [&](const Patient &p) { return p.id == patient.id; });
    if (known != m_patients.end()) {
        *known = patient;
    } else {
        m_patients.push_back(patient);
    }
}

void PatientCache::applyFetched(std::vector<Patient> patients)
{
    std::lock_guard lock(m_mutex);
    for (Patient &patient : patients) {
        const auto notified = m_notified.find(patient.id);
        if (notified == m_notified.end()) {
            continue;
        }
        for (const auto text : kTexts) {
            const std::string &full = notified->second.*text;
            // A notified text wins only when it differs and utf8ToAscii7 of it equals the reply's
            // text; a reply text that differs in any other way is a real change and replaces it.
            if (full != patient.*text && utf8ToAscii7(full) == patient.*text) {
                patient.*text = full;
            }
        }
    }
    // Patients that the reply no longer holds drop out of the list, but their m_notified entries
    // stay.
    m_patients = std::move(patients);
}

} // namespace kelvara
