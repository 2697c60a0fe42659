#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

// The discovery answer to one datagram, as bytes to send back: the DISCOVER_RESPONSE for a discovery
// request, the refusal for any other JSON object, and nothing for everything else (bytes that are not
// UTF-8, not one JSON value, or a value that is not an object). The answer is the compact JSON text
// in 7-bit ASCII. `localIPv4Address` is asked only when a discovery response is built.
//
// Keeps no state; runs on the main thread, where the responder hands every datagram.
std::optional<std::string> UDPServerRead(
    std::string_view datagram, const std::string &myId, const std::function<std::string()> &localIPv4Address);

} // namespace kelvara::sim
