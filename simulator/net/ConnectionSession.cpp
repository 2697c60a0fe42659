#include "net/ConnectionSession.h"

#include "faults/FaultPlan.h"
#include "net/ReplyFaults.h"
#include "net/TcpConnection.h"
#include "protocol/MessageType.h"
#include "protocol/RequestFraming.h"
#include "protocol/Response.h"
#include "requests/RequestService.h"

#include <exception>
#include <utility>

namespace kelvara::sim {

ConnectionSession::ConnectionSession(RequestService &handler, FaultPlan *faults, TrafficObserver observer, LogSink log)
    : m_handler(handler)
    , m_faults(faults)
    , m_observer(std::move(observer))
    , m_log(std::move(log))
{
}

void ConnectionSession::ServeConnection(TcpConnection &connection)
{
    const std::string localAddress = connection.LocalAddress();
    if (m_observer.connected) {
        m_observer.connected(connection.PeerAddress());
    }
    try {
        TCPServerConnect(localAddress);
        TCPServerExecute(connection);
    } catch (const std::exception &) {
        // A failing request is abandoned: no reply, the connection closes; nothing reports it.
    }
    connection.Close();
    try {
        TCPServerDisconnect(localAddress);
    } catch (const std::exception &) {
        // The connection has ended whether or not its line could be logged.
    }
}

void ConnectionSession::TCPServerConnect(const std::string &localAddress)
{
    m_log("Client connected: " + localAddress);
}

void ConnectionSession::TCPServerDisconnect(const std::string &localAddress)
{
    m_log("Client disconnected: " + localAddress);
}

void ConnectionSession::TCPServerExecute(TcpConnection &connection)
{
    const std::string receipt = connection.ReadSome(kConnectionBufferSize);
    if (receipt.empty()) {
        return; // the peer closed the connection, or it broke, before a request came
    }
    const std::string peerAddress = connection.PeerAddress();
    m_handler.ServeReceipt(receipt, peerAddress, [&](const Response &reply, std::string_view replyBytes) {
        const auto fault = m_faults != nullptr ? m_faults->ForReply(reply.type, peerAddress) : std::nullopt;
        if (fault) {
            const std::string name(MessageTypeName(reply.type));
            m_log(FaultLogLine(
                *fault, "the reply to " + (name.empty() ? std::string("a request") : name) + " from " + peerAddress));
            WriteWithFault(connection, replyBytes, *fault);
        } else {
            connection.Write(replyBytes, kConnectionBufferSize);
        }
        connection.Close();
    });
}

} // namespace kelvara::sim
