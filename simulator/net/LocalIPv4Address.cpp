/*
 * Scans the interfaces in order for the first usable IPv4 address and formats it. LocalIPv4Address
 * only passes in the system's current list.
 */
#include "net/LocalIPv4Address.h"

namespace kelvara::sim {

std::string LocalIPv4Address()
{
    return firstUsableIPv4(networkInterfaces());
}

std::string firstUsableIPv4(const std::vector<NetworkInterface> &interfaces)
{
    for (const NetworkInterface &candidate : interfaces) {
        if (!candidate.up || !candidate.running || candidate.loopback) {
            continue;
        }
        for (const InterfaceIPv4 &entry : candidate.addresses) {
            if (entry.deprecated || entry.address >> 24 == 127) {
                continue;
            }
            const std::uint32_t a = entry.address;
            // Host order puts the first octet in the top byte: 0xC0A80105 becomes 192.168.1.5.
            return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "."
                + std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
        }
    }
    return {};
}

} // namespace kelvara::sim
