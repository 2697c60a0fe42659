#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvara::sim {

// What one request over a fresh connection brought back.
struct ExchangeResult {
    bool closed = false; // the server closed the connection within the time limit
    std::size_t bytes = 0; // every byte of the reply
    std::string head; // its first bytes, for a check of what came
    std::string all; // the whole reply, only when asked for
};

// One request as a client of the device makes it: connects to 127.0.0.1:`port`, writes `request`,
// reads until the server closes the connection and closes its own side. Plain socket calls, the
// same for every server a benchmark compares, so the client's cost is the same on both sides.
// Every blocking call is bounded by `limit`.
ExchangeResult loopbackExchange(std::uint16_t port, std::string_view request, bool keepAll = false,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Registers 127.0.0.1 with the device on `devicePort`, naming `notificationPort` for its
// notifications; throws std::runtime_error when the device does not answer OK.
void registerWithDevice(std::uint16_t devicePort, std::uint16_t notificationPort);

} // namespace kelvara::sim
