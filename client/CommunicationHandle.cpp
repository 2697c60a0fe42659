/*
 * Routes a DeviceClient's callbacks to whichever CallbackTable is tied at the moment of each call.
 * Each lambda holds a shared_ptr to the Tie and copies the table pointer under the Tie's mutex. It
 * then fires on that copy, so the table stays alive for the whole fire even if tie replaces it
 * meanwhile. An untied handle fires nothing.
 */
#include "CommunicationHandle.h"

namespace kelvara {

std::shared_ptr<const CallbackTable> CommunicationHandle::Tie::get()
{
    std::lock_guard lock(mutex);
    return table;
}

CommunicationHandle::CommunicationHandle()
    : m_tie(std::make_shared<Tie>())
{
    ClientCallbacks callbacks;
    callbacks.patientsChanged = [tie = m_tie] {
        if (const auto table = tie->get()) {
            table->firePatientsChanged();
        }
    };
    callbacks.stateChanged = [tie = m_tie](DeviceState state, double until) {
        if (const auto table = tie->get()) {
            // The state is passed as its underlying integer to the stdcall callback.
            table->fireStateChanged(static_cast<std::int32_t>(state), until);
        }
    };
    callbacks.error = [tie = m_tie](const std::string &message) {
        if (const auto table = tie->get()) {
            table->fireError(message);
        }
    };
    m_client.setCallbacks(std::move(callbacks));
}

void CommunicationHandle::tie(std::shared_ptr<const CallbackTable> table)
{
    std::lock_guard lock(m_tie->mutex);
    m_tie->table = std::move(table);
}

std::shared_ptr<const CallbackTable> CommunicationHandle::tiedTable() const
{
    return m_tie->get();
}

} // namespace kelvara
