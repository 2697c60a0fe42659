#pragma once

#include <mutex>
#include <string>

// The device's operating state as sent on the wire ("normal", "break" or "off"; empty until the
// first start). The window writes it on the main thread, requests read and write it on connection
// threads; any thread may call.
class DeviceState
{
public:
    std::string Get() const;
    void Set(std::string state);

private:
    mutable std::mutex m_mutex;
    std::string m_state;
};
