#pragma once

#include "net/ConnectionSession.h"
#include "net/MainThreadHandoff.h"
#include "net/TcpServer.h"
#include "patients/PatientRegister.h"
#include "protocol/TrafficObserver.h"
#include "requests/ClientRegistry.h"
#include "requests/DeviceState.h"
#include "requests/RequestService.h"
#include "requests/tests/LineLog.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The socket side of the device without the device: a TCP server on 127.0.0.1 whose connections a
// ConnectionSession serves with the device's request handler (makeRequestService()) built from its
// parts (the client registry, the device state, normal, an empty patient register; no notifier, no
// fault plan). The session and the handler log
// into one LineLog. Build it, start it and destroy it on one thread; nothing is handed to that
// thread, so it needs no event loop.
class SessionServer
{
public:
    // `port` 0: one that the system picks.
    explicit SessionServer(std::uint16_t port = 0, ConnectionLimits limits = {});
    ~SessionServer();

    SessionServer(const SessionServer &) = delete;
    SessionServer &operator=(const SessionServer &) = delete;

    std::uint16_t port() const { return server.port(); }

    // Sends `bytes` on a new connection from `fromAddress`, and gives the reply and every line logged
    // after the last call, once the disconnection from 127.0.0.1 has been logged; std::runtime_error
    // when the server does not close the connection or log its end in time.
    std::vector<std::string> exchangeAndLog(
        std::string_view bytes, std::string &reply, const std::string &fromAddress = "127.0.0.1");

    ClientRegistry registry;
    DeviceState state;
    PatientRegister patients;
    LineLog log;
    RequestService service;
    ConnectionSession session;
    MainThreadHandoff handoff;
    TcpServer server;
};

} // namespace kelvara::sim
