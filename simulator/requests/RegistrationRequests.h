#pragma once

#include "common/JsonValue.h"
#include "requests/ClientAddress.h"
#include "requests/ClientRegistry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvara::sim {

// REGISTER, UNREGISTER and SETQUEUES: the requests that change the client registry.
//
// Thread contract: called on connection threads; each registry change is one atomic step of the
// registry, and the log sink is called with no lock held. A request that fails (MessageFormatError)
// has changed nothing.
class RegistrationRequests
{
public:
    using LogSink = std::function<void(const std::string &)>;

    RegistrationRequests(ClientRegistry &registry, LogSink log);

    // Appends an entry with the peer address, "port" and "queues"; logs "Client registered: ip:port".
    // Gives the entry's address and port.
    ClientAddress registerClient(const JsonValue &request, const std::string &peerAddress, JsonValue &response);
    // Logs "Client unregistered: ip:port" and removes the caller's entry.
    void unregister(const ClientRegistry::Entry &client, JsonValue &response);
    // Replaces the caller's queues with "queues", all of it or, on a fault, nothing.
    void setQueues(const ClientRegistry::Entry &client, const JsonValue &request, JsonValue &response);

private:
    ClientRegistry &m_registry;
    const LogSink m_log;
};

// The member "queues": an array whose every element reads as an integer, in order. Raises
// MessageFormatError when it is missing, not an array, or holds an element that is no integer.
std::vector<std::int32_t> readQueues(const JsonValue &request);

} // namespace kelvara::sim
