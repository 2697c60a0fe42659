#pragma once

#include "KelvaraTypes.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace kelvara {

// The three callbacks of a callback handle, each with the payload it was set with. Setting and
// firing may happen on any threads; a callback is never called with the lock held, so it may set
// callbacks itself.
class CallbackTable
{
public:
    void setPatientsChanged(TStdcallCallback callback, void *payload);
    void setStateChanged(TStdcallCallbackState callback, void *payload);
    void setError(TStdcallCallbackError callback, void *payload);
    // Clears all three: a deleted handle calls nothing any more.
    void clear();

    void firePatientsChanged() const;
    void fireStateChanged(std::int32_t state, double until) const;
    // `utf8Message` is handed over in the system's ANSI code page.
    void fireError(const std::string &utf8Message) const;

private:
    template <typename Callback> struct Entry {
        Callback callback = nullptr;
        void *payload = nullptr;
    };
    template <typename Callback> Entry<Callback> read(const Entry<Callback> &entry) const;

    mutable std::mutex m_mutex;
    Entry<TStdcallCallback> m_patientsChanged;
    Entry<TStdcallCallbackState> m_stateChanged;
    Entry<TStdcallCallbackError> m_error;
};

} // namespace kelvara
