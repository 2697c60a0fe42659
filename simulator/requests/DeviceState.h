#pragma once

#include "protocol/OperatingState.h"

#include <atomic>
#include <optional>

namespace kelvara::sim {

// The device's operating state; none until the first start. The operator writes it on the main
// thread, requests read and write it on connection threads; any thread may call.
class DeviceState
{
public:
    std::optional<OperatingState> get() const { return m_state.load(); }
    void set(OperatingState state) { m_state.store(state); }

private:
    std::atomic<std::optional<OperatingState>> m_state;
};

} // namespace kelvara::sim
