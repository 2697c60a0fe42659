#pragma once

#include "control/ControlRoute.h"

#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's registered clients: the registry, and its emptying between tests.
//
// Thread contract: any thread, several at once (the device serializes itself).
class ClientsApi
{
public:
    explicit ClientsApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /clients: [{"ip","port","queues"}, ...] in registry order.
    ApiReply clients() const;
    // DELETE /clients: every registration goes; {"removed":N}.
    ApiReply clearClients();

private:
    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
