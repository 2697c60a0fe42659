/*
 * Gives the TCP code one set of socket calls on Windows and POSIX. Error codes and their meaning,
 * receive time-outs, send, shutdown and close are written per platform, while accept, local
 * address, receive, linger and address text are shared. Addresses are IPv4 in host order. Sizes
 * are capped at INT_MAX per call, so a larger buffer is moved in part and the returned count says
 * how much.
 */
#include "net/NativeSocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace kelvara::sim::native {

namespace {

// Sizes passed to the system as int (Windows takes no more).
int clampedSize(std::size_t size)
{
    // A 5 GiB size becomes INT_MAX, about 2 GiB, for this one call.
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

#ifdef _WIN32

using AddressLength = int;
constexpr Handle kInvalidHandle = INVALID_SOCKET;

int lastError()
{
    return WSAGetLastError();
}

bool interrupted(int error)
{
    return error == WSAEINTR;
}

bool connectionAborted(int error)
{
    return error == WSAECONNRESET || error == WSAEINTR;
}

bool wouldBlock(int error)
{
    // A receive past its SO_RCVTIMEO fails with WSAETIMEDOUT here, so it counts as would-block.
    return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}

void setReceiveTimeout(Handle handle, std::chrono::milliseconds timeout)
{
    // Windows takes the time-out as a DWORD of milliseconds; 0 waits for ever.
    const DWORD milliseconds = static_cast<DWORD>(timeout.count());
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&milliseconds), sizeof milliseconds);
}

long long send(Handle handle, const char *bytes, std::size_t size)
{
    return ::send(handle, bytes, clampedSize(size), 0);
}

void shutdownBoth(Handle handle)
{
    ::shutdown(handle, SD_BOTH);
}

void shutdownSend(Handle handle)
{
    ::shutdown(handle, SD_SEND);
}

void close(Handle handle)
{
    ::closesocket(handle);
}

#else

using AddressLength = socklen_t;
constexpr Handle kInvalidHandle = -1;

int lastError()
{
    return errno;
}

bool interrupted(int error)
{
    return error == EINTR;
}

bool connectionAborted(int error)
{
    return error == ECONNABORTED || error == EPROTO || error == EINTR;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

void setReceiveTimeout(Handle handle, std::chrono::milliseconds timeout)
{
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // 1500 ms becomes 1 s and 500000 µs.
    limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
    ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

long long send(Handle handle, const char *bytes, std::size_t size)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    return ::send(handle, bytes, static_cast<std::size_t>(clampedSize(size)), MSG_NOSIGNAL);
}

void shutdownBoth(Handle handle)
{
    ::shutdown(handle, SHUT_RDWR);
}

void shutdownSend(Handle handle)
{
    ::shutdown(handle, SHUT_WR);
}

void close(Handle handle)
{
    ::close(handle);
}

#endif

bool acceptConnection(Handle listening, Handle &accepted, std::uint32_t &peer)
{
    sockaddr_in address{};
    AddressLength length = sizeof address;
#ifdef __linux__
    // accept4 sets close-on-exec in the same call, so a program started through exec meanwhile
    // does not inherit the connection.
    accepted = ::accept4(listening, reinterpret_cast<sockaddr *>(&address), &length, SOCK_CLOEXEC);
#else
    accepted = ::accept(listening, reinterpret_cast<sockaddr *>(&address), &length);
#endif
    if (accepted == kInvalidHandle) {
        return false;
    }
    peer = ntohl(address.sin_addr.s_addr);
    return true;
}

bool localAddress(Handle handle, std::uint32_t &address)
{
    sockaddr_in local{};
    AddressLength length = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        return false;
    }
    address = ntohl(local.sin_addr.s_addr);
    return true;
}

long long receive(Handle handle, char *bytes, std::size_t size)
{
    return ::recv(handle, bytes, clampedSize(size), 0);
}

void lingerNone(Handle handle)
{
    linger abortive{};
    // l_onoff 1 with l_linger 0 makes close discard unsent data and reset the connection.
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof abortive);
}

std::string addressText(std::uint32_t address)
{
    // By hand: the system's formatting (which Asio calls) goes through sprintf, a noticeable part of
    // a short request's processor time.
    std::string text;
    // Fifteen characters hold the longest form, 255.255.255.255.
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (address >> shift) & 0xFFu;
        // Leading zeros are skipped: 205 writes 2, then 205/10%10 = 0, then 5; 42 writes only 4
        // and 2.
        if (part >= 100) {
            text += static_cast<char>('0' + part / 100);
        }
        if (part >= 10) {
            text += static_cast<char>('0' + part / 10 % 10);
        }
        text += static_cast<char>('0' + part % 10);
        if (shift > 0) {
            text += '.';
        }
    }
    return text;
}

} // namespace kelvara::sim::native
