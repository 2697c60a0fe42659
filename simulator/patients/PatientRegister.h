#pragma once

#include "JsonValue.h"
#include "PatientList.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The simulator's patient list together with the one lock that guards the list and its patients.
// The window and the request service share one register; every operation holds the lock from start
// to end, so readers never see half an update. The lock is not recursive: a function given to
// withLock must not call back into the register, and nothing that waits for the main thread (the
// log) or for the network may run under it.
class PatientRegister
{
public:
    // Runs `f(TPacientList&)` under the lock and returns what it returns, for compound operations
    // such as an append together with the grid refill that follows it. References into the list
    // must not be kept past the call.
    template <typename F> decltype(auto) withLock(F &&f)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_patients);
    }

    // The full JSON object of every patient, in list order.
    JsonValue patientsArray();

    // The list hash.
    std::string hash();

    // Applies a client's patient object to the first patient with the id `id` (which the caller read
    // from the object's "id" member). No such patient: no value. Otherwise the object is applied to a
    // copy, and the copy replaces the patient only when every member was taken, so a failing object
    // changes nothing. Gives the updated patient's full JSON object. Raises std::runtime_error when a
    // member fails.
    std::optional<JsonValue> applyUpdate(std::int32_t id, const JsonValue &patientObject);

private:
    std::mutex m_mutex;
    TPacientList m_patients;
};
