#pragma once

#include "common/Optional.h"
#include "requests/ClientAddress.h"
#include "requests/RegisteredClient.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// The registry of client programs (FRegisteredClients): entries in the order of registration, the
// same address possibly in several of them.
//
// Any thread may call every method; each one is one step under the registry's lock, and none calls
// out (in particular none logs) while holding it. Entries are shared: a request that found its
// entry keeps it alive while an UNREGISTER on another thread removes it from the list.
class ClientRegistry
{
public:
    using Entry = std::shared_ptr<TRegisteredClient>;

    // Appends `client` at the end with the next serial, which it gives; no existing entry is looked
    // at.
    std::uint64_t append(TRegisteredClient client);

    // The first entry whose `ip` equals `address` exactly, or empty.
    TOptional<Entry> FindRegisteredClient(const std::string &address) const;

    // Removes `entry` itself (not another entry with the same address); false when it is no longer
    // in the list.
    bool remove(const Entry &entry);

    // Removes the entry with `serial`; false when none has it.
    bool removeSerial(std::uint64_t serial);

    // Counts one request served to `entry`.
    void countRequest(const Entry &entry);

    // Keeps how a notification went for every entry of `client`'s address and port.
    void recordDelivery(const ClientAddress &client, ListenerVerdict verdict, const std::string &detail,
        std::chrono::system_clock::time_point at);

    // Replaces the queues of `entry`.
    void replaceQueues(const Entry &entry, std::vector<std::int32_t> queues);

    // Copies of every entry, in registry order.
    std::vector<TRegisteredClient> snapshot() const;

    // The (ip, port) pair of every entry, in registry order: what a notification connects to.
    std::vector<ClientAddress> addresses() const;

    std::size_t count() const;
    // Removes every entry; gives copies of them, in registry order.
    std::vector<TRegisteredClient> clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::uint64_t m_nextSerial = 1;
};

} // namespace kelvara::sim
