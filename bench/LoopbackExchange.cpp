/*
 * Sends one request to a loopback TCP port over a fresh socket and reads until the peer closes,
 * counting every byte and keeping the first 96 (and all of them when asked). A small owner closes
 * the socket on every return path, and each failure returns the result as gathered so far, with
 * closed still false. registerWithDevice builds on it, sending a REGISTER line and checking for an
 * exact OK reply.
 */
#include "LoopbackExchange.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace kelvara::sim {

namespace {

// Cap on ExchangeResult::head; checks on head see only the reply's first 96 bytes.
constexpr std::size_t kHeadBytes = 96;

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

ExchangeResult loopbackExchange(
    std::uint16_t port, std::string_view request, bool keepAll, std::chrono::milliseconds limit)
{
    ExchangeResult result;
    Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return result;
    }
    timeval timeout{};
    // A limit of 2500 ms gives tv_sec 2 and tv_usec 500000; the same value bounds each single send
    // and recv, not the exchange as a whole.
    timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        return result;
    }
    // send may write only part of the request, so the loop drops what was written and sends the
    // rest; MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    while (!request.empty()) {
        const ssize_t sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return result;
        }
        request.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
        if (received == 0) {
            result.closed = true;
            return result;
        }
        // A timeout or error ends the exchange with closed false; only an interrupted call is
        // retried.
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return result;
        }
        const auto count = static_cast<std::size_t>(received);
        // With 90 bytes already kept and 100 received, only 6 more go into head.
        if (result.head.size() < kHeadBytes) {
            result.head.append(buffer.data(), std::min(count, kHeadBytes - result.head.size()));
        }
        if (keepAll) {
            result.all.append(buffer.data(), count);
        }
        result.bytes += count;
    }
}

void registerWithDevice(std::uint16_t devicePort, std::uint16_t notificationPort)
{
    const std::string request
        = "{\"type\":\"REGISTER\",\"port\":" + std::to_string(notificationPort) + ",\"queues\":[0]}\n";
    const ExchangeResult reply = loopbackExchange(devicePort, request);
    if (!reply.closed || reply.head != "{\"type\":\"OK\"}") {
        throw std::runtime_error("the device did not register the client: " + reply.head);
    }
}

} // namespace kelvara::sim
