/*
 * Checks how the client reads its two environment settings: the list of discovery hosts, which is
 * parsed into address and port targets, and the device's TCP port. Table tests feed
 * parseDiscoveryHosts good and bad texts. The settingsFromEnvironment tests set or clear both
 * variables through ScopedVariable, so each test sees a known environment and leaves the process's
 * environment as it found it. Every refusal must be a ClientError of kind InvalidSetting whose
 * message names the variable at fault.
 */
#include "EnvironmentSettings.h"
#include "kelvara/ClientError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using kelvara::ClientError;
using kelvara::DiscoveryTarget;
using kelvara::ErrorKind;

struct HostsCase {
    const char *text;
    std::vector<DiscoveryTarget> targets;
};

TEST(DiscoveryHosts, AddressesWithOptionalPorts)
{
    // Each row holds a text and the targets expected from it, in order. An entry without a port
    // gets 8945, spaces around an entry are dropped, and an empty or blank text gives no targets.
    const HostsCase cases[] = {
        { "127.0.0.1", { { "127.0.0.1", 8945 } } },
        { "127.0.0.1:9000", { { "127.0.0.1", 9000 } } },
        { " 127.0.0.1 , 127.0.0.2:65535 ", { { "127.0.0.1", 8945 }, { "127.0.0.2", 65535 } } },
        { "", {} },
        { "   ", {} },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kelvara::parseDiscoveryHosts(c.text), c.targets) << '"' << c.text << '"';
    }
}

TEST(DiscoveryHosts, FaultsNameTheVariable)
{
    // Each of these texts must throw: a host name, an empty entry at either end, port 0 or 65536,
    // a missing or non-numeric port, an IPv6 address, an octet over 255, and a separator other
    // than a comma.
    for (const char *text : { "localhost", "127.0.0.1,", ",127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536",
             "127.0.0.1:", "127.0.0.1:x", "::1", "127.0.0.256", "127.0.0.1;127.0.0.2" }) {
        try {
            kelvara::parseDiscoveryHosts(text);
            ADD_FAILURE() << '"' << text << "\" was taken";
        } catch (const ClientError &e) {
            EXPECT_EQ(e.kind(), ErrorKind::InvalidSetting);
            EXPECT_NE(std::string(e.what()).find("KELVARA_DISCOVERY_HOSTS"), std::string::npos) << e.what();
        }
    }
}

// Sets an environment variable for one test and restores it afterwards.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const char *value)
        : m_name(name)
    {
        // The old value is copied before setenv runs, because the pointer getenv returns may stop
        // being valid once the environment changes.
        if (const char *old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable()
    {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name passed in must outlive the object; the string literals
    // used here do.
    const char *m_name;
    std::optional<std::string> m_old;
};

TEST(EnvironmentSettings, DefaultsWhenUnset)
{
    ScopedVariable hosts("KELVARA_DISCOVERY_HOSTS", nullptr);
    ScopedVariable port("KELVARA_DEVICE_TCP_PORT", nullptr);
    const auto settings = kelvara::settingsFromEnvironment();
    // No targets means the broadcast, and the port falls back to 8954 when its variable is unset.
    EXPECT_TRUE(settings.discoveryTargets.empty()) << "the broadcast";
    EXPECT_EQ(settings.devicePort, 8954);
}

TEST(EnvironmentSettings, TakesBothVariables)
{
    ScopedVariable hosts("KELVARA_DISCOVERY_HOSTS", "127.0.0.1:4000");
    ScopedVariable port("KELVARA_DEVICE_TCP_PORT", "4001");
    const auto settings = kelvara::settingsFromEnvironment();
    EXPECT_EQ(settings.discoveryTargets, (std::vector<DiscoveryTarget>{ { "127.0.0.1", 4000 } }));
    EXPECT_EQ(settings.devicePort, 4001);
}

TEST(EnvironmentSettings, BadDevicePortIsRefused)
{
    ScopedVariable port("KELVARA_DEVICE_TCP_PORT", "eighty");
    try {
        kelvara::settingsFromEnvironment();
        ADD_FAILURE() << "taken";
    } catch (const ClientError &e) {
        EXPECT_EQ(e.kind(), ErrorKind::InvalidSetting);
        EXPECT_NE(std::string(e.what()).find("KELVARA_DEVICE_TCP_PORT"), std::string::npos) << e.what();
    }
}

TEST(EnvironmentSettings, TestsRunWithLoopbackDiscovery)
{
    // Set for every test by CTest, so that no test sends a broadcast.
    const char *hosts = std::getenv("KELVARA_DISCOVERY_HOSTS");
    // ASSERT rather than EXPECT, because building a std::string from a null pointer below would be
    // undefined.
    ASSERT_NE(hosts, nullptr);
    EXPECT_EQ(std::string(hosts), "127.0.0.1");
}

} // namespace
