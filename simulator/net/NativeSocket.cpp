#include "net/NativeSocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kelvara::sim::native {

namespace {

// Sizes passed to the system as int (Windows takes no more).
int clampedSize(std::size_t size)
{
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

long long receiveReady(Handle, char *, std::size_t)
{
    WSASetLastError(WSAEWOULDBLOCK);
    return -1;
}

bool wouldBlock(int error)
{
    return error == WSAEWOULDBLOCK;
}

int pollReadable(Handle handle, int timeoutMs)
{
    WSAPOLLFD ready{};
    ready.fd = handle;
    ready.events = POLLRDNORM;
    return ::WSAPoll(&ready, 1, timeoutMs);
}

long long send(Handle handle, const char *bytes, std::size_t size)
{
    return ::send(handle, bytes, clampedSize(size), 0);
}

void shutdownBoth(Handle handle)
{
    ::shutdown(handle, SD_BOTH);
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

long long receiveReady(Handle handle, char *bytes, std::size_t size)
{
    return ::recv(handle, bytes, static_cast<std::size_t>(clampedSize(size)), MSG_DONTWAIT);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

int pollReadable(Handle handle, int timeoutMs)
{
    pollfd ready{};
    ready.fd = handle;
    ready.events = POLLIN;
    return ::poll(&ready, 1, timeoutMs);
}

long long send(Handle handle, const char *bytes, std::size_t size)
{
    return ::send(handle, bytes, static_cast<std::size_t>(clampedSize(size)), MSG_NOSIGNAL);
}

void shutdownBoth(Handle handle)
{
    ::shutdown(handle, SHUT_RDWR);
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
    abortive.l_onoff = 1;
    abortive.l_linger = 0;
    ::setsockopt(handle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof abortive);
}

std::string addressText(std::uint32_t address)
{
    return asio::ip::address_v4(address).to_string();
}

} // namespace kelvara::sim::native
