#pragma once

#include <cstdint>

namespace kelvara::testing {

// A TCP port that every IPv4 address could listen on a moment ago. Another program may take it
// before the test does; tests that must not race for it let the system pick a port instead.
std::uint16_t freeTcpPort();

// A UDP port that every IPv4 address could bind a moment ago.
std::uint16_t freeUdpPort();

// A TCP port on 127.0.0.1 where nothing listens: a connection to it is refused.
std::uint16_t closedTcpPort();

// Whether TCP port `port` can be listened on, on every IPv4 address, now.
bool portIsFree(std::uint16_t port);

} // namespace kelvara::testing
