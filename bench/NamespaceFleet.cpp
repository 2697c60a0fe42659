/*
 * Builds and tears down a set of network namespaces by running the ip command: a switch namespace
 * holding a bridge, a client namespace and numbered device namespaces, each joined to the bridge
 * by a veth pair. The constructor makes them in order and, if any step throws, removes what exists
 * before rethrowing; the destructor removes them the same way. m_made counts device namespaces
 * begun, so removal also covers a half-made one. removeLeftovers is a static sweep over /run/netns
 * for namespaces named after a process that no longer runs.
 */
#include "NamespaceFleet.h"

#include "CommandRunner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace kelvara::sim {

namespace {

const std::string kSubnet = "10.77.0.";
const std::string kLeftoverPrefix = "kvscale-";

// Whether process `pid` runs: one that was killed may linger as a zombie until its parent reaps it.
bool running(pid_t pid)
{
    // Signal 0 only checks that the process exists. The state letter follows the last ") " because
    // the command name in parentheses may itself contain one; "1234 (ip) Z ..." is a zombie and
    // counts as not running, and an unreadable stat file gives false.
    if (::kill(pid, 0) != 0) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(") ");
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

void ip(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "ip");
    runCommand(arguments);
}

} // namespace

NamespaceFleet::NamespaceFleet(std::string prefix, std::size_t devices)
    : m_prefix(std::move(prefix))
    , m_devices(devices)
{
    if (devices < 1 || devices > 200) {
        throw std::invalid_argument("a fleet of 1 to 200 devices");
    }
    try {
        make();
    } catch (...) {
        remove();
        throw;
    }
}

NamespaceFleet::~NamespaceFleet()
{
    remove();
}

std::string NamespaceFleet::deviceNamespace(std::size_t device) const
{
    return m_prefix + "-d" + std::to_string(device);
}

std::string NamespaceFleet::deviceAddress(std::size_t device) const
{
    return kSubnet + std::to_string(10 + device);
}

std::string NamespaceFleet::clientNamespacePath() const
{
    return pathOf(m_prefix + "-client");
}

std::string NamespaceFleet::pathOf(const std::string &name)
{
    return "/run/netns/" + name;
}

void NamespaceFleet::make()
{
    const std::string switchNs = m_prefix + "-sw";
    ip({ "netns", "add", switchNs });
    ip({ "-n", switchNs, "link", "add", "br0", "type", "bridge" });
    ip({ "-n", switchNs, "link", "set", "br0", "up" });
    const auto attach = [&](const std::string &ns, const std::string &port, const std::string &address) {
        ip({ "netns", "add", ns });
        ip({ "-n", switchNs, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns });
        ip({ "-n", switchNs, "link", "set", port, "master", "br0", "up" });
        ip({ "-n", ns, "link", "set", "lo", "up" });
        ip({ "-n", ns, "addr", "add", address + "/24", "dev", "eth0" });
        ip({ "-n", ns, "link", "set", "eth0", "up" });
    };
    attach(m_prefix + "-client", "client", kSubnet + "2");
    // Without a route for it the limited broadcast is unreachable; it goes to the bridge only.
    ip({ "-n", m_prefix + "-client", "route", "add", "255.255.255.255/32", "dev", "eth0" });
    for (std::size_t device = 1; device <= m_devices; ++device) {
        // Set before attach so that remove() also tries the namespace of a device whose setup
        // threw partway; removeNamespace skips any that do not exist.
        m_made = device;
        attach(deviceNamespace(device), "d" + std::to_string(device), deviceAddress(device));
    }
}

void NamespaceFleet::remove()
{
    // Device namespaces first: deleting one deletes its veth pair in the switch namespace too.
    for (std::size_t device = m_made; device >= 1; --device) {
        removeNamespace(deviceNamespace(device));
    }
    removeNamespace(m_prefix + "-client");
    removeNamespace(m_prefix + "-sw");
    m_made = 0;
}

void NamespaceFleet::removeNamespace(const std::string &name)
{
    if (std::filesystem::exists(pathOf(name))) {
        runCommand({ "ip", "netns", "delete", name }, true);
    }
}

void NamespaceFleet::removeLeftovers()
{
    std::error_code error;
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/run/netns", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kLeftoverPrefix, 0) != 0) {
            continue;
        }
        // For "kvscale-4711-d3" the rest is "4711-d3" and the stream reads owner 4711, stopping at
        // the dash; names with no number, or whose owner still runs, are left alone.
        std::istringstream rest(name.substr(kLeftoverPrefix.size()));
        pid_t owner = 0;
        if (!(rest >> owner) || owner <= 0 || running(owner)) {
            continue;
        }
        names.push_back(name);
    }
    for (const std::string &name : names) {
        // The processes still inside each leftover namespace are killed before any namespace is
        // deleted.
        std::istringstream pids(runCommand({ "ip", "netns", "pids", name }, true));
        for (pid_t pid = 0; pids >> pid;) {
            ::kill(pid, SIGKILL);
        }
    }
    // Device namespaces before the switch namespace that holds their bridge ports.
    std::sort(names.begin(), names.end(),
        [](const std::string &a, const std::string &b) { return a.ends_with("-sw") < b.ends_with("-sw"); });
    for (const std::string &name : names) {
        removeNamespace(name);
    }
}

} // namespace kelvara::sim
