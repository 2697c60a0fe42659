#include "net/NetworkInterfaces.h"

// Written against the systems' own interfaces rather than Qt's network module, which a headless
// device would load (with its own dependencies) for this list alone. On Linux the list comes from
// the kernel's routing socket, as the system's own tools read it: the C library's getifaddrs() does
// not tell whether an address is past its preferred lifetime.
#if defined(__linux__)
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <type_traits>
#elif defined(_WIN32)
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <arpa/inet.h>

#include <map>
#include <string>
#endif

namespace kelvara::sim {

#if defined(__linux__)

namespace {

// A routing socket, closed when it goes.
class RoutingSocket
{
public:
    RoutingSocket()
        : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        // The kernel answers at once; a second bounds a wait that should never come.
        const timeval limit{ 1, 0 };
        if (m_fd >= 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    ~RoutingSocket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    RoutingSocket(const RoutingSocket &) = delete;
    RoutingSocket &operator=(const RoutingSocket &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Asks the kernel for a dump of `type` (RTM_GETLINK or RTM_GETADDR) and hands each message of its
// answer to `take`; false when the dump failed.
template <typename Request>
bool dump(const RoutingSocket &socket, std::uint16_t type, std::uint32_t sequence,
    const std::function<void(const nlmsghdr &)> &take)
{
    struct {
        nlmsghdr header;
        Request body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Request));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    if constexpr (std::is_same_v<Request, ifaddrmsg>) {
        request.body.ifa_family = AF_INET;
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel),
            sizeof kernel)
        < 0) {
        return false;
    }
    // The dump ends with NLMSG_DONE; each read brings at least one message, so this ends too, and a
    // read that fails or times out ends it as a failure.
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t length = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (length <= 0) {
            return false;
        }
        auto size = static_cast<unsigned int>(length);
        for (auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(message, size);
             message = NLMSG_NEXT(message, size)) {
            if (message->nlmsg_seq != sequence) {
                continue;
            }
            if (message->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            take(*message);
        }
    }
}

} // namespace

std::vector<NetworkInterface> networkInterfaces()
{
    RoutingSocket socket;
    if (socket.fd() < 0) {
        return {};
    }
    std::vector<NetworkInterface> interfaces;
    std::map<int, std::size_t> byIndex;
    const bool listed = dump<ifinfomsg>(socket, RTM_GETLINK, 1, [&](const nlmsghdr &message) {
        if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
            return;
        }
        const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(&message));
        NetworkInterface entry;
        entry.up = (link->ifi_flags & IFF_UP) != 0;
        entry.running = (link->ifi_flags & IFF_RUNNING) != 0;
        entry.loopback = (link->ifi_flags & IFF_LOOPBACK) != 0;
        byIndex[link->ifi_index] = interfaces.size();
        interfaces.push_back(entry);
    });
    if (!listed) {
        return {};
    }
    dump<ifaddrmsg>(socket, RTM_GETADDR, 2, [&](const nlmsghdr &message) {
        if (message.nlmsg_type != RTM_NEWADDR || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
            return;
        }
        const auto *address = static_cast<const ifaddrmsg *>(NLMSG_DATA(&message));
        const auto owner = byIndex.find(static_cast<int>(address->ifa_index));
        if (address->ifa_family != AF_INET || owner == byIndex.end()) {
            return;
        }
        const in_addr *local = nullptr;
        const in_addr *peer = nullptr;
        bool expired = false;
        unsigned int left = IFA_PAYLOAD(&message);
        for (const rtattr *attribute = IFA_RTA(address); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
            const void *data = RTA_DATA(attribute);
            const std::size_t size = RTA_PAYLOAD(attribute);
            if (attribute->rta_type == IFA_LOCAL && size >= sizeof(in_addr)) {
                local = static_cast<const in_addr *>(data);
            } else if (attribute->rta_type == IFA_ADDRESS && size >= sizeof(in_addr)) {
                peer = static_cast<const in_addr *>(data);
            } else if (attribute->rta_type == IFA_CACHEINFO && size >= sizeof(ifa_cacheinfo)) {
                // The lifetimes as the kernel reports them: an address valid for ever counts as
                // preferred for ever too, whatever its preferred lifetime was set to.
                ifa_cacheinfo lifetimes;
                std::memcpy(&lifetimes, data, sizeof lifetimes);
                expired = lifetimes.ifa_prefered == 0;
            }
        }
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the same, or on a point-to-point
        // link the peer's.
        const in_addr *own = local != nullptr ? local : peer;
        if (own == nullptr) {
            return;
        }
        interfaces[owner->second].addresses.push_back({ ntohl(own->s_addr), expired });
    });
    return interfaces;
}

#elif defined(_WIN32)

std::vector<NetworkInterface> networkInterfaces()
{
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the call that sizes it and the one that fills it: a few tries.
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    std::vector<NetworkInterface> interfaces;
    if (result != NO_ERROR) {
        return interfaces;
    }
    for (auto *adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        NetworkInterface entry;
        entry.up = adapter->OperStatus == IfOperStatusUp;
        entry.running = entry.up;
        entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto *unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            const sockaddr *address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) {
                continue;
            }
            entry.addresses.push_back({ ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr),
                unicast->PreferredLifetime == 0 });
        }
        interfaces.push_back(std::move(entry));
    }
    return interfaces;
}

#else

// Other POSIX systems: getifaddrs() lists each interface's addresses in the system's order, but
// not their lifetimes.
std::vector<NetworkInterface> networkInterfaces()
{
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<NetworkInterface> interfaces;
    std::map<std::string, std::size_t> byName;
    for (const ifaddrs *item = list; item != nullptr; item = item->ifa_next) {
        auto [place, added] = byName.try_emplace(item->ifa_name, interfaces.size());
        if (added) {
            NetworkInterface entry;
            entry.up = (item->ifa_flags & IFF_UP) != 0;
            entry.running = (item->ifa_flags & IFF_RUNNING) != 0;
            entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
            interfaces.push_back(entry);
        }
        if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET) {
            interfaces[place->second].addresses.push_back(
                { ntohl(reinterpret_cast<const sockaddr_in *>(item->ifa_addr)->sin_addr.s_addr), false });
        }
    }
    ::freeifaddrs(list);
    return interfaces;
}

#endif

} // namespace kelvara::sim
