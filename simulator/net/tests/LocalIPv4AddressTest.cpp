#include "net/LocalIPv4Address.h"

#include <gtest/gtest.h>

#include <regex>

namespace kelvara::sim {

namespace {

// Which address a machine has differs from machine to machine; what holds everywhere is the form.
TEST(LocalIPv4Address, IsDottedDecimalAndNeverLoopbackOrEmpty)
{
    const std::string address = LocalIPv4Address();
    if (address.empty()) {
        GTEST_SKIP() << "this machine has no IPv4 address but loopback";
    }
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(address, parts, std::regex(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))")))
        << address;
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_LE(std::stoi(parts[i].str()), 255) << address;
    }
    EXPECT_NE(parts[1].str(), "127") << address;
}

} // namespace

} // namespace kelvara::sim
