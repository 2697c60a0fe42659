/*
 * Reads the client's discovery targets and device TCP port from two environment variables and
 * leaves every other setting at its default. settingsFromEnvironment reads each variable with
 * getenv and hands its text to parseDiscoveryHosts or parsePortText. parseDiscoveryHosts splits
 * the text on commas, trims each entry and passes it to parseTarget, which checks the address and
 * any port. Every malformed value ends in fail, which throws ClientError of kind InvalidSetting
 * with a message naming the variable.
 */
#include "EnvironmentSettings.h"

#include "common/DecimalInteger.h"
#include "kelvara/ClientError.h"

#include <asio/ip/address_v4.hpp>

#include <cstdlib>
#include <string>

namespace kelvara {

namespace {

constexpr const char *kHostsVariable = "KELVARA_DISCOVERY_HOSTS";
constexpr const char *kDevicePortVariable = "KELVARA_DEVICE_TCP_PORT";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

[[noreturn]] void fail(const std::string &message)
{
    throw ClientError(ErrorKind::InvalidSetting, message);
}

DiscoveryTarget parseTarget(std::string_view entry)
{
    DiscoveryTarget target;
    std::string_view address = entry;
    if (const auto colon = entry.find(':'); colon != std::string_view::npos) {
        address = entry.substr(0, colon);
        target.port = parsePortText(entry.substr(colon + 1), std::string(kHostsVariable) + " port");
    }
    std::error_code error;
    // The parsed address is only a check and is dropped; the target stores the text as given.
    asio::ip::make_address_v4(std::string(address), error);
    if (error) {
        fail(std::string(kHostsVariable) + ": \"" + std::string(address) + "\" is no IPv4 address.");
    }
    target.address = address;
    return target;
}

} // namespace

std::uint16_t parsePortText(std::string_view text, std::string_view what)
{
    const auto port = parseDecimalInt32(trimmed(text));
    // Parses the trimmed text but quotes the untrimmed one in the message; 0 and anything above
    // 65535 fail, so the cast below cannot wrap.
    if (!port || *port < 1 || *port > 65535) {
        fail(std::string(what) + ": \"" + std::string(text) + "\" is no port number (1 to 65535).");
    }
    return static_cast<std::uint16_t>(*port);
}

std::vector<DiscoveryTarget> parseDiscoveryHosts(std::string_view text)
{
    std::vector<DiscoveryTarget> targets;
    // An empty or all-blank text gives no targets rather than an error.
    if (trimmed(text).empty()) {
        return targets;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view entry
            = trimmed(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        if (entry.empty()) {
            fail(std::string(kHostsVariable) + ": \"" + std::string(text) + "\" has an empty entry.");
        }
        targets.push_back(parseTarget(entry));
        if (comma == std::string_view::npos) {
            return targets;
        }
        start = comma + 1;
    }
}

ClientSettings settingsFromEnvironment()
{
    ClientSettings settings;
    if (const char *hosts = std::getenv(kHostsVariable)) {
        settings.discoveryTargets = parseDiscoveryHosts(hosts);
    }
    // A variable holding only blanks counts as unset and keeps the default port.
    if (const char *port = std::getenv(kDevicePortVariable); port != nullptr && !trimmed(port).empty()) {
        settings.devicePort = parsePortText(port, kDevicePortVariable);
    }
    return settings;
}

} // namespace kelvara
