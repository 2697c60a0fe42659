#pragma once

#include <cstdint>
#include <string>

namespace kelvara::sim {

// Where a registered client listens for notifications: the address it registered from and the port
// it named, stored as sent (only its low 16 bits are used when connecting).
struct ClientAddress {
    std::string ip;
    std::int32_t port = 0;
};

} // namespace kelvara::sim
