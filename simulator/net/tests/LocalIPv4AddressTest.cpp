#include "net/LocalIPv4Address.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace kelvara::sim {

namespace {

// The choice as Qt's network module makes it, which the device made before it listed the
// interfaces itself: the first IPv4 address of the first interface that is up, running and not
// loopback, in the system's order, leaving out loopback addresses and those past their preferred
// lifetime.
std::string qtChoice()
{
    for (const QNetworkInterface &candidate : QNetworkInterface::allInterfaces()) {
        const auto flags = candidate.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry &entry : candidate.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()
                || (entry.isLifetimeKnown() && entry.preferredLifetime().hasExpired())) {
                continue;
            }
            return address.toString().toStdString();
        }
    }
    return {};
}

constexpr std::uint32_t ipv4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    return a << 24 | b << 16 | c << 8 | d;
}

TEST(LocalIPv4Address, TheFirstUsableAddressOfTheFirstUsableInterface)
{
    const NetworkInterface lo{ true, true, true, { { ipv4(127, 0, 0, 1), false } } };
    const NetworkInterface down{ false, false, false, { { ipv4(10, 0, 0, 1), false } } };
    const NetworkInterface noCarrier{ true, false, false, { { ipv4(10, 0, 0, 2), false } } };
    const NetworkInterface none{ true, true, false, {} };
    const NetworkInterface first{ true, true, false,
        { { ipv4(192, 168, 1, 20), false }, { ipv4(10, 1, 0, 1), false } } };
    const NetworkInterface second{ true, true, false, { { ipv4(172, 16, 5, 255), false } } };
    const NetworkInterface aged{ true, true, false,
        { { ipv4(127, 9, 0, 1), false }, { ipv4(10, 2, 0, 1), true }, { ipv4(10, 2, 0, 2), false } } };
    const NetworkInterface allAged{ true, true, false, { { ipv4(10, 3, 0, 1), true } } };
    const struct {
        const char *name;
        std::vector<NetworkInterface> interfaces;
        std::string chosen;
    } cases[] = {
        { "no interface", {}, "" },
        { "loopback only", { lo }, "" },
        { "down, not running, without an address: none usable", { lo, down, noCarrier, none }, "" },
        { "the first usable interface's first address", { lo, down, first, second }, "192.168.1.20" },
        { "the system's order decides", { second, first }, "172.16.5.255" },
        { "loopback range and deprecated addresses are passed over", { aged, first }, "10.2.0.2" },
        { "an interface with only deprecated addresses is passed over", { allAged, second }, "172.16.5.255" },
        { "zeros and the highest bytes written out", { { true, true, false, { { ipv4(0, 255, 0, 9), false } } } },
            "0.255.0.9" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(firstUsableIPv4(c.interfaces), c.chosen) << c.name;
    }
}

// Which address a machine has differs from machine to machine; on every machine the choice is the
// one that Qt's network module makes, and it has the dotted form.
TEST(LocalIPv4Address, ChoosesOnThisMachineAsQtsNetworkModuleDoes)
{
    const std::string address = LocalIPv4Address();
    EXPECT_EQ(address, qtChoice());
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

#if defined(__linux__)
// Interfaces made for the test in a network namespace of its own, on a thread of their own (their
// links only, no traffic): one down, one up without a carrier, then a running pair whose first
// interface by the kernel's order holds a loopback-range address, one past its preferred lifetime
// and a usable one.
TEST(LocalIPv4Address, ChoosesAmongInterfacesMadeForTheTest)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making interfaces in a network namespace needs root";
    }
    std::string ours;
    std::string qts;
    std::string reason;
    std::thread([&] {
        // The namespace is this thread's alone, and goes with it, its interfaces too.
        if (::unshare(CLONE_NEWNET) != 0) {
            reason = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        // A veth pair's peer (the name after "peer name") takes the lower index, so it comes first.
        const int status = std::system("{ ip link add d1 type veth peer name d2 && ip addr add 10.9.0.1/24 dev d1 "
                                       "&& ip link add u1 type veth peer name u2 && ip link set u1 up "
                                       "&& ip addr add 10.8.0.1/24 dev u1 "
                                       "&& ip link add r1 type veth peer name r2 && ip link set r1 up "
                                       "&& ip link set r2 up && ip link set lo up "
                                       "&& ip addr add 127.5.0.1/8 dev r2 "
                                       "&& ip addr add 10.7.0.1/24 dev r2 valid_lft 600 preferred_lft 0 "
                                       "&& ip addr add 10.7.0.2/24 dev r2 && ip addr add 10.6.0.1/24 dev r1; } "
                                       ">/dev/null 2>&1");
        if (status != 0) {
            reason = "iproute2 could not make the interfaces";
            return;
        }
        ours = LocalIPv4Address();
        qts = qtChoice();
    }).join();
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    EXPECT_EQ(ours, "10.7.0.2");
    EXPECT_EQ(ours, qts);
}
#endif

} // namespace

} // namespace kelvara::sim
