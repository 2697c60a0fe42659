#pragma once

#include "common/JsonValue.h"
#include "faults/FaultPlan.h"
#include "requests/ClientAddress.h"
#include "requests/DeliveryReport.h"

#include <optional>
#include <vector>

namespace kelvara::sim {

// Delivers `message` to every client, each on a fresh TCP connection to its ip and the low 16 bits
// of its port: connect (time-out 1000 ms), write the compact JSON text in UTF-8 with no terminator,
// then close gracefully. The clients are served at once, each on its own connection (a bounded
// number in flight), so unreachable clients cost about one connect time-out together, not one each.
// Every client is tried even when some fail; the report, made once all were tried, names every
// entry that failed, in the order given, and the first one's reason.
//
// Runs on the calling thread and blocks it until every client has been served, so messages of
// consecutive calls reach each client in the order of the calls. Holds no lock: the caller passes a
// copy of the registry's addresses taken under the registry's lock. Any thread; calls on several
// threads at once share the process's budget of connections in flight.
//
// `faults`, when given, holds one entry per client: a fault that replaces that client's delivery
// (dropped, delayed, sent twice, or a text that is not JSON), or nothing.
DeliveryReport SendToRegisteredClients(const std::vector<ClientAddress> &clients, const JsonValue &message,
    const std::vector<std::optional<InjectedFault>> &faults = {});

} // namespace kelvara::sim
