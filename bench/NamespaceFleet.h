#pragma once

#include <cstddef>
#include <string>

namespace kelvara::sim {

// Network namespaces on a private bridge, made for a benchmark and removed with it: a bridge in a
// namespace of its own, a client namespace at 10.77.0.2 with a route for the limited broadcast and
// nothing else, and `devices` device namespaces at 10.77.0.11, .12, ... No link, address or frame
// of it is in the machine's own namespace, and no namespace has a default route, so nothing of it
// reaches the machine's interfaces. Needs root.
class NamespaceFleet
{
public:
    // Names start with `prefix` ("kvscale-4711"); std::runtime_error, with whatever was made removed
    // again, when the machine does not allow it.
    NamespaceFleet(std::string prefix, std::size_t devices);
    // Removes every namespace and link it made; the processes in them must have ended.
    ~NamespaceFleet();

    NamespaceFleet(const NamespaceFleet &) = delete;
    NamespaceFleet &operator=(const NamespaceFleet &) = delete;

    std::size_t devices() const { return m_devices; }
    // Device 1 to devices().
    std::string deviceNamespace(std::size_t device) const;
    std::string deviceAddress(std::size_t device) const;
    // Paths under /run/netns, for setns().
    std::string clientNamespacePath() const;
    static std::string pathOf(const std::string &name);

    // Removes the namespaces of earlier runs whose process (the number after "kvscale-") is gone,
    // and the processes still in them.
    static void removeLeftovers();

private:
    void make();
    void remove();
    static void removeNamespace(const std::string &name);

    std::string m_prefix;
    std::size_t m_devices;
    std::size_t m_made = 0; // device namespaces made so far
};

} // namespace kelvara::sim
