#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kelvara::sim {

// One thing that the device saw of its clients, for whoever reacts to them (a scenario's steps).
struct TrafficEvent {
    enum class Kind {
        Registered, // a client registered
        Request, // a request was answered; `type` is its message type
        NotificationFailed, // a notification did not reach a registered client
    };
    Kind kind = Kind::Request;
    std::string ip;
    std::int32_t port = 0; // Registered and NotificationFailed: the client's listening port
    std::string type; // Request: the message type's name, such as "PING"
};

using TrafficListener = std::function<void(const TrafficEvent &)>;

} // namespace kelvara::sim
