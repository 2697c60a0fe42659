/*
 * Serves /clients over one SimulatedDevice: GET lists each registered client with its ip, port and
 * queue numbers, and DELETE empties the registry and says how many registrations went.
 */
#include "control/ClientsApi.h"

#include "device/SimulatedDevice.h"

namespace kelvara::sim {

using namespace api;

ClientsApi::ClientsApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> ClientsApi::routes()
{
    return {
        { "GET", "/clients", [this](const RouteCall &) { return clients(); } },
        { "DELETE", "/clients", [this](const RouteCall &) { return clearClients(); } },
    };
}

ApiReply ClientsApi::clients() const
{
    JsonValue clients = JsonValue::array();
    for (const TRegisteredClient &client : m_device.clients()) {
        JsonValue queues = JsonValue::array();
        for (const std::int32_t queue : client.queues) {
            // Brace-widened to int64 so that JsonValue::number's integer form is chosen without
            // narrowing.
            queues.append(JsonValue::number(std::int64_t{ queue }));
        }
        JsonValue entry = JsonValue::object();
        entry.add("ip", JsonValue::string(client.ip))
            .add("port", JsonValue::number(std::int64_t{ client.port }))
            .add("queues", std::move(queues));
        clients.append(std::move(entry));
    }
    return json(200, clients);
}

ApiReply ClientsApi::clearClients()
{
    // Counted before clearing, since afterwards the registry is empty.
    const std::size_t count = m_device.clients().size();
    m_device.clearClients();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

} // namespace kelvara::sim
