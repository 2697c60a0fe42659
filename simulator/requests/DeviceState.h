#pragma once

#include "protocol/StateTexts.h"

#include <mutex>
#include <string>

namespace kelvara::sim {

// The device's operating state as sent on the wire: kStateNormal, kStateBreak or kStateOff; empty
// until the first start. The operator writes it on the main thread, requests read and write it on
// connection threads; any thread may call.
class DeviceState
{
public:
    std::string get() const;
    void set(std::string state);

private:
    mutable std::mutex m_mutex;
    std::string m_state;
};

} // namespace kelvara::sim
