#include "net/ConnectionSession.h"

#include "faults/FaultPlan.h"
#include "net/ReplyFaults.h"
#include "net/TcpConnection.h"
#include "protocol/MessageType.h"
#include "protocol/RequestFraming.h"
#include "protocol/Response.h"
#include "requests/RequestService.h"

#include <chrono>
#include <exception>
#include <utility>

namespace kelvara::sim {

namespace {

// How long the rest of a request longer than the device reads is taken and dropped: until the client
// pauses this long, at most this long in all.
constexpr auto kDiscardIdle = std::chrono::milliseconds(500);
constexpr auto kDiscardLimit = std::chrono::milliseconds(5000);

} // namespace

ConnectionSession::ConnectionSession(RequestService &handler, FaultPlan *faults, TrafficObserver observer, LogSink log)
    : m_handler(handler)
    , m_faults(faults)
    , m_observer(std::move(observer))
    , m_log(std::move(log))
{
}

void ConnectionSession::serveConnection(TcpConnection &connection)
{
    const std::string localAddress = connection.localAddress();
    if (m_observer.connected) {
        m_observer.connected(connection.peerAddress());
    }
    try {
        TCPServerConnect(localAddress);
        TCPServerExecute(connection);
    } catch (const std::exception &) {
        // A failing request is abandoned: no reply, the connection closes; nothing reports it.
    }
    connection.close();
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
    const std::string receipt = connection.readSome(kConnectionBufferSize);
    if (receipt.empty()) {
        if (connection.timedOut()) {
            m_log("No request within " + std::to_string(connection.firstByteTimeout().count())
                + " ms, connection closed: " + connection.peerAddress());
        }
        return; // the peer closed the connection, or it broke, before a request came
    }
    const std::string peerAddress = connection.peerAddress();
    m_handler.serveReceipt(receipt, peerAddress, [&](const Response &reply, std::string_view replyBytes) {
        const auto fault = m_faults != nullptr ? m_faults->forReply(reply.type, peerAddress) : std::nullopt;
        std::string faultLine;
        if (fault) {
            const std::string name(messageTypeName(reply.type));
            faultLine = faultLogLine(
                *fault, "the reply to " + (name.empty() ? std::string("a request") : name) + " from " + peerAddress);
            m_log(faultLine);
            writeWithFault(connection, replyBytes, *fault);
        } else {
            connection.write(replyBytes, kConnectionBufferSize);
            if (receipt.size() >= kConnectionBufferSize) {
                // The read may have left bytes of the request unread: taken and dropped, so that the
                // client can finish writing and read the reply instead of losing it to a reset.
                connection.discardInput(kDiscardIdle, kDiscardLimit);
            }
        }
        if (m_observer.replied) {
            m_observer.replied(peerAddress, reply, replyBytes, faultLine);
        }
        connection.close();
    });
}

} // namespace kelvara::sim
