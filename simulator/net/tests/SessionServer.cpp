#include "net/tests/SessionServer.h"

#include "net/tests/LoopbackClient.h"

#include <stdexcept>

namespace kelvara::sim {

SessionServer::SessionServer(std::uint16_t port)
    : service(registry, state, log.Sink())
    , session(service, nullptr, {}, log.Sink())
    , handoff([] {})
    , server(
          "127.0.0.1", port, [this](TcpConnection &connection) { session.ServeConnection(connection); }, handoff)
{
    state.Set(kStateNormal);
    server.Start();
}

SessionServer::~SessionServer()
{
    server.Stop();
}

std::vector<std::string> SessionServer::ExchangeAndLog(
    std::string_view bytes, std::string &reply, const std::string &fromAddress)
{
    const std::size_t before = log.Count(kDisconnected);
    const auto answer = Exchange(Port(), bytes, fromAddress);
    if (!answer) {
        throw std::runtime_error("the server did not close the connection");
    }
    reply = *answer;
    if (!log.WaitFor(kDisconnected, before + 1)) {
        throw std::runtime_error("the disconnection was not logged");
    }
    return log.Take();
}

} // namespace kelvara::sim
