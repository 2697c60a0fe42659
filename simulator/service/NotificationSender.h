#pragma once

#include "ClientAddress.h"
#include "DeliveryReport.h"
#include "JsonValue.h"

#include <vector>

// Delivers `message` to every client in order, each on a fresh TCP connection to its ip and the low
// 16 bits of its port: connect (time-out 1000 ms), write the compact JSON text in UTF-8 with no
// terminator, then close gracefully. Every client is tried even when some fail, so that one
// unreachable client does not cut off the ones after it; the report names every entry that failed
// and the first failure's reason.
//
// Runs on the calling thread and blocks it (up to about a second per unreachable client, a few
// seconds for one whose buffers are full). Holds no lock: the caller passes a copy of the registry's
// addresses taken under the registry's lock.
DeliveryReport SendToRegisteredClients(const std::vector<ClientAddress> &clients, const JsonValue &message);
