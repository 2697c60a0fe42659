/*
 * Starts a loopback TcpServer on a port the system picks and stops it on destruction. Its
 * connection handler takes both addresses, reads once, writes the shared reply and closes.
 */
#include "BareTcpServer.h"

#include "protocol/RequestFraming.h"

#include <system_error>

namespace kelvara::sim {

// m_reply and m_handoff are declared before m_server, so both exist by the time the server is
// built and its handler runs.
BareTcpServer::BareTcpServer(std::shared_ptr<const std::string> reply)
    : m_reply(std::move(reply))
    , m_handoff([] {})
    , m_server(
          "127.0.0.1", 0,
          [this](TcpConnection &connection) {
              const std::string localAddress = connection.localAddress();
              const std::string peerAddress = connection.peerAddress();
              // The reply is sent only when the read returned bytes and both addresses are
              // non-empty; otherwise the connection is just closed.
              if (!connection.readSome(kConnectionBufferSize).empty() && !localAddress.empty()
                  && !peerAddress.empty()) {
                  try {
                      connection.write(*m_reply, kConnectionBufferSize);
                  } catch (const std::system_error &) {
                      // The client went away; the connection closes as any failed one does.
                  }
              }
              connection.close();
          },
          m_handoff)
{
    m_server.start();
}

BareTcpServer::~BareTcpServer()
{
    m_server.stop();
}

} // namespace kelvara::sim
