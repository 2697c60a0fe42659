/*
 * Keeps the registered clients as shared entries in a vector guarded by one mutex; every method
 * holds the lock for its whole body, so no thread sees a half-changed list. Entries are found by
 * address (first match), by pointer identity or by serial, and readers get copies through
 * snapshot, addresses and clear.
 */
#include "requests/ClientRegistry.h"

#include <algorithm>

namespace kelvara::sim {

std::uint64_t ClientRegistry::append(TRegisteredClient client)
{
    // The entry is built before the lock is taken, so the move of the client stays outside it.
    auto entry = std::make_shared<TRegisteredClient>(std::move(client));
    std::lock_guard lock(m_mutex);
    // Serials are given under the lock, so concurrent appends get distinct, increasing serials
    // starting at 1.
    entry->serial = m_nextSerial++;
    const std::uint64_t serial = entry->serial;
    m_entries.push_back(std::move(entry));
    return serial;
}

TOptional<ClientRegistry::Entry> ClientRegistry::FindRegisteredClient(const std::string &address) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &entry : m_entries) {
        if (entry->ip == address) {
            return TOptional<Entry>(entry);
        }
    }
    return {};
}

bool ClientRegistry::remove(const Entry &entry)
{
    std::lock_guard lock(m_mutex);
    // Shared pointers are compared, so another registration with the same ip and port is left in
    // place.
    const auto found = std::find(m_entries.begin(), m_entries.end(), entry);
    if (found == m_entries.end()) {
        return false;
    }
    m_entries.erase(found);
    return true;
}

bool ClientRegistry::removeSerial(std::uint64_t serial)
{
    std::lock_guard lock(m_mutex);
    // Serials are never reused, so at most one entry is erased; the count erase_if returns says
    // whether one was.
    return std::erase_if(m_entries, [serial](const Entry &entry) { return entry->serial == serial; }) > 0;
}

void ClientRegistry::countRequest(const Entry &entry)
{
    std::lock_guard lock(m_mutex);
    // The counter sits in the shared entry, so a request on an entry already removed by another
    // thread still increments it harmlessly.
    ++entry->requests;
}

void ClientRegistry::recordDelivery(const ClientAddress &client, ListenerVerdict verdict, const std::string &detail,
    std::chrono::system_clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    for (const auto &entry : m_entries) {
        // One address may be registered several times, so every entry matching both ip and port
        // gets the record.
        if (entry->ip == client.ip && entry->port == client.port) {
            entry->lastDelivery = LastDelivery{ verdict, detail, at };
        }
    }
}

void ClientRegistry::replaceQueues(const Entry &entry, std::vector<std::int32_t> queues)
{
    std::lock_guard lock(m_mutex);
    entry->queues = std::move(queues);
}

std::vector<TRegisteredClient> ClientRegistry::snapshot() const
{
    std::lock_guard lock(m_mutex);
    std::vector<TRegisteredClient> copies;
    copies.reserve(m_entries.size());
    for (const auto &entry : m_entries) {
        copies.push_back(*entry);
    }
    return copies;
}

std::vector<ClientAddress> ClientRegistry::addresses() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ClientAddress> addresses;
    addresses.reserve(m_entries.size());
    for (const auto &entry : m_entries) {
        addresses.push_back({ entry->ip, entry->port });
    }
    return addresses;
}

std::size_t ClientRegistry::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<TRegisteredClient> ClientRegistry::clear()
{
    std::lock_guard lock(m_mutex);
    std::vector<TRegisteredClient> clients;
    clients.reserve(m_entries.size());
    for (const Entry &entry : m_entries) {
        clients.push_back(*entry);
    }
    // Copies are taken and the list emptied under the same lock, so an append from another thread
    // lands either before both or after both and is never lost.
    m_entries.clear();
    return clients;
}

} // namespace kelvara::sim
