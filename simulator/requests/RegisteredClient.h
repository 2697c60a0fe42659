#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::sim {

// One registration of a client program.
//
// `ip` and `port` are set before the entry enters the registry and never change after; `queues` is
// read and replaced only through ClientRegistry, under its lock.
class TRegisteredClient
{
public:
    std::string ip; // peer address of the REGISTER request, dotted decimal
    std::int32_t port = 0; // the port the client named, stored as sent
    std::vector<std::int32_t> queues; // queue ids in the order sent, duplicates kept
    double lastReq = 0; // date-time; nothing sets or reads it
};

} // namespace kelvara::sim
