/*
 * Runs a loopback TCP server for tests. The constructor wires the request service, the connection
 * session and the server over members declared and built before them, sets the device state to
 * normal and starts listening. exchangeAndLog drives one client round trip and hands back what was
 * logged.
 */
#include "net/tests/SessionServer.h"

#include "net/tests/LoopbackClient.h"
#include "requests/RequestTypes.h"

#include <stdexcept>

namespace kelvara::sim {

SessionServer::SessionServer(std::uint16_t port, ConnectionLimits limits)
    : service(makeRequestService({ .registry = registry,
        .state = state,
        .patients = patients,
        .log = log.sink(),
        .pushPatientUpdate = {},
        .observer = {} }))
    , session(service, nullptr, {}, log.sink())
    , handoff([] {})
    , server(
          "127.0.0.1", port, [this](TcpConnection &connection) { session.serveConnection(connection); }, handoff,
          limits)
{
    server.setLog(log.sink());
    state.set(OperatingState::Normal);
    server.start();
}

SessionServer::~SessionServer()
{
    server.stop();
}

std::vector<std::string> SessionServer::exchangeAndLog(
    std::string_view bytes, std::string &reply, const std::string &fromAddress)
{
    // Counting disconnections first lets the wait below stand for this connection's end, even when
    // earlier ones were already logged.
    const std::size_t before = log.count(kDisconnected);
    const auto answer = roundTrip(port(), bytes, fromAddress);
    if (!answer) {
        throw std::runtime_error("the server did not close the connection");
    }
    reply = *answer;
    if (!log.waitFor(kDisconnected, before + 1)) {
        throw std::runtime_error("the disconnection was not logged");
    }
    return log.take();
}

} // namespace kelvara::sim
