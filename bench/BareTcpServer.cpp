#include "BareTcpServer.h"

#include "protocol/RequestFraming.h"

#include <system_error>

namespace kelvara::sim {

BareTcpServer::BareTcpServer(std::shared_ptr<const std::string> reply)
    : m_reply(std::move(reply))
    , m_handoff([] {})
    , m_server(
          "127.0.0.1", 0,
          [this](TcpConnection &connection) {
              const std::string localAddress = connection.LocalAddress();
              const std::string peerAddress = connection.PeerAddress();
              if (!connection.ReadSome(kConnectionBufferSize).empty() && !localAddress.empty()
                  && !peerAddress.empty()) {
                  try {
                      connection.Write(*m_reply, kConnectionBufferSize);
                  } catch (const std::system_error &) {
                      // The client went away; the connection closes as any failed one does.
                  }
              }
              connection.Close();
          },
          m_handoff)
{
    m_server.Start();
}

BareTcpServer::~BareTcpServer()
{
    m_server.Stop();
}

} // namespace kelvara::sim
