#include "testsupport/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelvara::testing {

LoopbackListener listenOnLoopback(int backlog, const char *what)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        throw std::system_error(errno, std::generic_category(), what);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        // errno is saved before close, which may overwrite it, so the error thrown is the failure
        // of bind, listen or getsockname.
        const int error = errno;
        ::close(listener);
        throw std::system_error(error, std::generic_category(), what);
    }
    return { listener, ntohs(address.sin_port) };
}

} // namespace kelvara::testing
