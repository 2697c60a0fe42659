#include "requests/RegistrationRequests.h"

#include "protocol/MemberReader.h"
#include "protocol/MessageFormatError.h"
#include "protocol/WireMessages.h"
#include "requests/RequestContext.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

namespace {

std::string addressText(const TRegisteredClient &client)
{
    return client.ip + ":" + std::to_string(client.port);
}

// The member "queues": an array whose every element reads as an integer, in order. Raises
// MessageFormatError when it is missing, not an array, or holds an element that is no integer.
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

void registerClient(const RequestContext &device, const RequestCall &call, Response &response)
{
    TRegisteredClient client;
    client.port = readIntegerMember(call.request, "port");
    client.ip = call.peerAddress;
    client.queues = readQueues(call.request);
    client.registeredAt = std::chrono::system_clock::now();
    const std::string line = "Client registered: " + addressText(client);
    const ClientAddress added{ client.ip, client.port };
    device.registry.append(std::move(client));
    device.log(line);
    response.object = okReply();
    if (device.observer.registered) {
        device.observer.registered(added.ip, added.port);
    }
}

void unregisterClient(const RequestContext &device, const RequestCall &call, Response &response)
{
    // ip and port of an entry never change, so they are read without the registry's lock.
    device.log("Client unregistered: " + addressText(*call.client));
    device.registry.remove(call.client);
    response.object = okReply();
    if (device.observer.unregistered) {
        device.observer.unregistered(call.client->ip, call.client->port);
    }
}

void setQueues(const RequestContext &device, const RequestCall &call, Response &response)
{
    // Every element is read before the entry is touched: a fault leaves its queues as they were.
    device.registry.replaceQueues(call.client, readQueues(call.request));
    response.object = okReply();
}

constexpr RequestRoute kRegistrationRoutes[] = {
    { mtRegister, RequestAccess::Open, "Register request received", registerClient },
    { mtUnregister, RequestAccess::Registered, "Unregister request received", unregisterClient },
    { mtSetQueues, RequestAccess::Registered, "Set queues request received", setQueues },
};

} // namespace

std::span<const RequestRoute> registrationRequests()
{
    return kRegistrationRoutes;
}

} // namespace kelvara::sim
