#pragma once

#include "net/MainThreadHandoff.h"
#include "net/TcpServer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kelvara::sim {

// The device's TCP server (TcpServer, TcpConnection) with no request service behind it: each
// connection is handled as the service handles it at the socket (its two addresses taken, one read
// of up to 16384 bytes, the reply written in pieces of at most 16384 bytes, the close), but nothing
// is parsed, logged or dispatched; the reply is `reply` whatever came. Measured beside the minimal
// server and the device, it splits the device's cost into that of its server and sockets and that
// of its request service.
//
// Thread contract: make and destroy it on one thread; nothing is handed to that thread.
class BareTcpServer
{
public:
    explicit BareTcpServer(std::shared_ptr<const std::string> reply);
    ~BareTcpServer();

    BareTcpServer(const BareTcpServer &) = delete;
    BareTcpServer &operator=(const BareTcpServer &) = delete;

    std::uint16_t port() const { return m_server.port(); }

private:
    const std::shared_ptr<const std::string> m_reply;
    MainThreadHandoff m_handoff;
    TcpServer m_server;
};

} // namespace kelvara::sim
