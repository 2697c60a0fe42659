#pragma once

#include "common/JsonValue.h"
#include "protocol/MessageType.h"
#include "protocol/Response.h"
#include "protocol/TrafficObserver.h"
#include "requests/ClientRegistry.h"
#include "requests/RegistrationRequests.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace kelvara::sim {

class DeviceState;

// The request handler: bytes of a receipt in, reply bytes out, no socket. It frames and parses a
// request, dispatches on its type (logging the type's line and checking the registration where the
// type needs one) and makes the reply; the connection session in net/ reads and writes the bytes.
//
// Thread contract: everything runs on the calling connection's thread; the registry and the device state
// are shared and serialize themselves. Handlers are installed before the server starts and not
// changed while it runs. The log sink may wait for the main thread, so it is never called with a
// lock held.
class RequestService
{
public:
    using LogSink = std::function<void(const std::string &)>;
    // A handler of a type served only to registered clients; `client` is the caller's first entry.
    using RegisteredHandler
        = std::function<void(const ClientRegistry::Entry &client, const JsonValue &request, Response &response)>;
    // A handler of a type served without the registration check.
    using OpenHandler
        = std::function<void(const JsonValue &request, const std::string &peerAddress, Response &response)>;

    RequestService(ClientRegistry &registry, DeviceState &state, LogSink log);

    // Installs the handler of a type that the dispatch serves to registered clients only (GETSTATE,
    // UNREGISTER, PING, SETQUEUES, GETPATIENTS, STOP, ENDSTOP, LOG); std::logic_error for others.
    void setRegisteredHandler(TMessageType type, RegisteredHandler handler);
    // Installs the handler of a type that the dispatch serves to anyone (REGISTER, UPDATEPATIENT);
    // std::logic_error for others. A type without a handler is answered with {} after its log line
    // (and, where needed, its registration check).
    void setOpenHandler(TMessageType type, OpenHandler handler);

    // Tells `observer` what the clients do; set before the server starts.
    void setObserver(TrafficObserver observer);

    // One request: its reply, its type and what it came to. A request that fails (a member missing
    // or of the wrong kind) has the verdict MalformedMember and gets no reply.
    Response serveRequest(std::string_view requestBytes, const std::string &peerAddress);

    // The first receipt of a connection: `deliver` gets the first request's response and reply bytes
    // (the connection writes them and closes); then the bytes after that request's LF are served once more and their
    // reply is dropped. Raises MessageFormatError for a failing request; a failing first request delivers nothing.
    using Deliver = std::function<void(const Response &reply, std::string_view replyBytes)>;
    void serveReceipt(std::string_view receipt, const std::string &peerAddress, const Deliver &deliver);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

    // Runs `handler` for the caller's entry, or puts the not-registered refusal into `response`.
    void RunForRegisteredClient(
        const RegisteredHandler &handler, const JsonValue &request, const std::string &peerAddress, Response &response);

private:
    enum class Access { EmptyReply, Open, Registered, Unsupported };

    struct Route {
        std::string_view logLine; // empty: nothing is logged
        Access access = Access::EmptyReply;
        RegisteredHandler registered;
        OpenHandler open;
    };

    void dispatch(const JsonValue &request, const std::string &peerAddress, Response &response);
    Route &routeFor(TMessageType type, Access expected);
    void installStateHandlers();
    void installRegistrationHandlers();

    ClientRegistry &m_registry;
    DeviceState &m_state;
    const LogSink m_log;
    RegistrationRequests m_registration;
    TrafficObserver m_observer;
    std::array<Route, kMessageTypeCount> m_routes;
};

} // namespace kelvara::sim
