#pragma once

#include "kelvara/Patient.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace kelvara {

// The client's copy of the device's patient list, from two sources: the device's list replies,
// whose texts lost every character beyond ASCII (each became "?"), and notifications, which carry
// a patient's texts in full. A text that a notification brought in full stays while the device's
// list shows the same text in its reduced form; any other text of the list replaces it.
// Any thread may call.
class PatientCache
{
public:
    std::vector<Patient> snapshot() const;

    // A patient from a notification replaces the patient with its id, or joins the end of the list.
    void applyNotified(const Patient &patient);

    // The device's whole list from a reply.
    void applyFetched(std::vector<Patient> patients);

private:
    mutable std::mutex m_mutex;
    std::vector<Patient> m_patients;
    // The last notified form of every patient, kept apart from the list so that a list reply that
    // was sent before a notification and arrives after it does not lose its texts for good.
    std::map<std::int32_t, Patient> m_notified;
};

} // namespace kelvara
