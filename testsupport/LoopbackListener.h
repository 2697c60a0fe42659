#pragma once

#include <cstdint>

namespace kelvara::testing {

// A TCP socket listening on 127.0.0.1 at a port the system picked, for the stand-in servers of tests
// and benchmarks that use the socket interface directly (Unix only). The caller closes `socket`.
struct LoopbackListener {
    int socket = -1;
    std::uint16_t port = 0;
};

// Raises std::system_error, its text starting with `what`, when no such socket can be made.
LoopbackListener listenOnLoopback(int backlog, const char *what);

} // namespace kelvara::testing
