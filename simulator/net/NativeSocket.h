#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvara::sim::native {

// The system's socket calls that the TCP server and its connections use on handles of their own
// (TcpConnection.h says why not through Asio), the same on Windows and elsewhere.

using Handle = asio::ip::tcp::socket::native_handle_type;

// The error of the last failed socket call on this thread.
int lastError();
// Whether `error` says only that a signal came, so the call is to be made again.
bool interrupted(int error);
// Whether an accept that failed with `error` failed for the connection it took alone (the peer
// gave up while it waited in the queue) or for a signal, so the next accept may follow at once.
bool connectionAborted(int error);

// Accepts the next connection on `listening`, waiting for one; `peer` is its peer's IPv4 address in
// host order. False on failure (lastError() says why).
bool acceptConnection(Handle listening, Handle &accepted, std::uint32_t &peer);
// The IPv4 address of the local end of `handle` in host order, or false.
bool localAddress(Handle handle, std::uint32_t &address);

// Makes a receive on `handle` that waits longer than `timeout` fail with wouldBlock(); 0: wait for
// ever.
void setReceiveTimeout(Handle handle, std::chrono::milliseconds timeout);
// Whether a receive failed with `error` because its time-out passed.
bool wouldBlock(int error);
// One receive or send; as the system's calls, the count or -1. A send never raises SIGPIPE.
long long receive(Handle handle, char *bytes, std::size_t size);
long long send(Handle handle, const char *bytes, std::size_t size);
// Makes the next close of `handle` end the connection with a reset.
void lingerNone(Handle handle);
// Ends both directions, waking a thread that blocks on the handle.
void shutdownBoth(Handle handle);
// Ends the sending direction: the peer reads the end of the stream, and can still send.
void shutdownSend(Handle handle);
void close(Handle handle);

// `address` (host order) as dotted decimal.
std::string addressText(std::uint32_t address);

} // namespace kelvara::sim::native
