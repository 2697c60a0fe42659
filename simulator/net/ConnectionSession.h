#pragma once

#include "protocol/TrafficObserver.h"

#include <functional>
#include <string>

namespace kelvara::sim {

class FaultPlan;
class RequestService;
class TcpConnection;

// The socket side of a request: reads a connection's first receipt, hands its bytes to the request
// handler, writes the reply (as a fault rule says, where one applies) and closes the connection,
// with the connect and disconnect lines around it. The handler itself never sees a socket.
//
// Thread contract: one object serves every connection, each on its own connection thread; it holds
// no state of its own after construction. The log sink may wait for the main thread, so it is never
// called with a lock held.
class ConnectionSession
{
public:
    using LogSink = std::function<void(const std::string &)>;

    // `faults` (null: none) outlives the session; `observer` is told of connections.
    ConnectionSession(RequestService &handler, FaultPlan *faults, TrafficObserver observer, LogSink log);

    // The whole life of one connection: connect line, one request, close, disconnect line. Never
    // throws: a failing request ends its connection without a reply.
    void serveConnection(TcpConnection &connection);

    void TCPServerConnect(const std::string &localAddress);
    void TCPServerDisconnect(const std::string &localAddress);
    // Reads the first receipt, answers its first request and closes the connection; bytes after
    // that request's LF are served as one more request whose reply is dropped. Raises the error of a
    // failing request.
    void TCPServerExecute(TcpConnection &connection);

private:
    RequestService &m_handler;
    FaultPlan *const m_faults;
    const TrafficObserver m_observer;
    const LogSink m_log;
};

} // namespace kelvara::sim
