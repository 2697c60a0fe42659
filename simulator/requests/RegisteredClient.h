#pragma once

#include "protocol/TrafficObserver.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// How the last notification to one registration went, and when.
struct LastDelivery {
    ListenerVerdict verdict = ListenerVerdict::Delivered;
    std::string detail; // the failure's reason; empty when delivered
    std::chrono::system_clock::time_point at;
};

// One registration of a client program.
//
// `ip`, `port` and `registeredAt` are set before the entry enters the registry and never change
// after (`serial` is the registry's to give as it appends); `queues`, `requests` and
// `lastDelivery` are read and changed only through ClientRegistry, under its lock.
class TRegisteredClient
{
public:
    std::string ip; // peer address of the REGISTER request, dotted decimal
    std::int32_t port = 0; // the port the client named, stored as sent
    std::vector<std::int32_t> queues; // queue ids in the order sent, duplicates kept
    double lastReq = 0; // date-time; nothing sets or reads it
    std::uint64_t serial = 0; // names this entry among others with the same address
    std::chrono::system_clock::time_point registeredAt{};
    std::uint64_t requests = 0; // requests served to this entry since it registered, REGISTER not counted
    std::optional<LastDelivery> lastDelivery{};
};

} // namespace kelvara::sim
