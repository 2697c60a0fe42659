/*
 * Reads and replaces the stored state under a mutex, so every call sees a whole value from any
 * thread.
 */
#include "requests/DeviceState.h"

#include <utility>

namespace kelvara::sim {

std::string DeviceState::get() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void DeviceState::set(std::string state)
{
    std::lock_guard lock(m_mutex);
    m_state = std::move(state);
}

} // namespace kelvara::sim
