#pragma once

#include <string_view>

namespace kelvara::sim {

class TcpConnection;
struct InjectedFault;

// Writes `reply` to `connection` as `fault` says instead of as the protocol says: later, not at
// all, cut short, replaced, a few bytes at a time, or by resetting the connection. A stop of the
// server ends a delay or a slow write at once. Write errors end the writing quietly, as a client
// that went away ends any reply.
void writeWithFault(TcpConnection &connection, std::string_view reply, const InjectedFault &fault);

} // namespace kelvara::sim
