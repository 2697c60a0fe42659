/*
 * Stores three function-pointer and payload pairs behind one mutex and calls them. Each fire
 * copies its entry under the lock through read and calls the copy after the lock is released. A
 * setter or clear racing with a fire may therefore still let that fire call the previous pointer
 * once.
 */
#include "CallbackTable.h"

#include "common/Windows1250.h"

namespace kelvara {

template <typename Callback> CallbackTable::Entry<Callback> CallbackTable::read(const Entry<Callback> &entry) const
{
    std::lock_guard lock(m_mutex);
    return entry;
}

void CallbackTable::setPatientsChanged(TStdcallCallback callback, void *payload)
{
    std::lock_guard lock(m_mutex);
    m_patientsChanged = { callback, payload };
}

void CallbackTable::setStateChanged(TStdcallCallbackState callback, void *payload)
{
    std::lock_guard lock(m_mutex);
    m_stateChanged = { callback, payload };
}

void CallbackTable::setError(TStdcallCallbackError callback, void *payload)
{
    std::lock_guard lock(m_mutex);
    m_error = { callback, payload };
}

void CallbackTable::clear()
{
    std::lock_guard lock(m_mutex);
    m_patientsChanged = {};
    m_stateChanged = {};
    m_error = {};
}

void CallbackTable::firePatientsChanged() const
{
    // A null callback, which is the state after construction or clear, means nothing is called.
    if (const auto entry = read(m_patientsChanged); entry.callback != nullptr) {
        entry.callback(entry.payload);
    }
}

void CallbackTable::fireStateChanged(std::int32_t state, double until) const
{
    if (const auto entry = read(m_stateChanged); entry.callback != nullptr) {
        entry.callback(entry.payload, state, until);
    }
}

void CallbackTable::fireError(const std::string &utf8Message) const
{
    if (const auto entry = read(m_error); entry.callback != nullptr) {
        // The pointer handed to the callback is valid only during the call, since message is
        // destroyed when this function returns.
        std::string message = utf8ToWindows1250(utf8Message);
        entry.callback(entry.payload, message.data());
    }
}

} // namespace kelvara
