#include "net/NativeSocket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

// Peer addresses as the log and the client registry show them: dotted decimal without leading zeros.
TEST(NativeSocket, AddressesAreDottedDecimal)
{
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        { 0x00000000, "0.0.0.0" },
        { 0x7F000001, "127.0.0.1" },
        { 0x0A006409, "10.0.100.9" },
        { 0xC0A8010A, "192.168.1.10" },
        { 0x01020304, "1.2.3.4" },
        { 0x6409630A, "100.9.99.10" },
        { 0xFFFFFFFF, "255.255.255.255" },
    };
    for (const auto &[address, text] : cases) {
        EXPECT_EQ(native::addressText(address), text);
    }
}

} // namespace

} // namespace kelvara::sim
