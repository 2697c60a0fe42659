#include "requests/RegistrationRequests.h"

#include "protocol/MemberReader.h"
#include "protocol/MessageFormatError.h"
#include "protocol/WireMessages.h"

#include <chrono>
#include <utility>

namespace kelvara::sim {

namespace {

std::string addressText(const TRegisteredClient &client)
{
    return client.ip + ":" + std::to_string(client.port);
}

} // namespace

std::vector<std::int32_t> readQueues(const JsonValue &request)
{
    const JsonValue &queues = requireMember(request, "queues");
    if (!queues.isArray()) {
        throw MessageFormatError("Member \"queues\" is not an array");
    }
    std::vector<std::int32_t> ids;
    ids.reserve(queues.size());
    for (std::size_t i = 0; i < queues.size(); ++i) {
        ids.push_back(readInteger(queues.at(i), "queues"));
    }
    return ids;
}

RegistrationRequests::RegistrationRequests(ClientRegistry &registry, LogSink log)
    : m_registry(registry)
    , m_log(std::move(log))
{
}

ClientAddress RegistrationRequests::registerClient(
    const JsonValue &request, const std::string &peerAddress, JsonValue &response)
{
    TRegisteredClient client;
    client.port = readIntegerMember(request, "port");
    client.ip = peerAddress;
    client.queues = readQueues(request);
    client.registeredAt = std::chrono::system_clock::now();
    const std::string line = "Client registered: " + addressText(client);
    const ClientAddress added{ client.ip, client.port };
    m_registry.append(std::move(client));
    m_log(line);
    response = okReply();
    return added;
}

void RegistrationRequests::unregister(const ClientRegistry::Entry &client, JsonValue &response)
{
    // ip and port of an entry never change, so they are read without the registry's lock.
    m_log("Client unregistered: " + addressText(*client));
    m_registry.remove(client);
    response = okReply();
}

void RegistrationRequests::setQueues(const ClientRegistry::Entry &client, const JsonValue &request, JsonValue &response)
{
    // Every element is read before the entry is touched: a fault leaves its queues as they were.
    m_registry.replaceQueues(client, readQueues(request));
    response = okReply();
}

} // namespace kelvara::sim
