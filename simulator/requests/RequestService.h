#pragma once

#include "protocol/MessageType.h"
#include "protocol/Response.h"
#include "requests/ClientRegistry.h"
#include "requests/RequestContext.h"
#include "requests/RequestRoute.h"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvara::sim {

// The request handler: bytes of a receipt in, reply bytes out, no socket. It frames and parses a
// request, dispatches on its type by the type's route (logging the route's line, checking the
// registration where the route asks for one, running the route's handler) and makes the reply; the
// connection session in net/ reads and writes the bytes. makeRequestService() builds it with every
// route the device serves.
//
// Thread contract: everything runs on the calling connection's thread; the parts of the context
// are shared and serialize themselves. The routes are fixed at construction. The log sink may wait
// for the main thread, so it is never called with a lock held.
class RequestService
{
public:
    // Serves the types of `routes` on the parts of `context`; std::logic_error for a type routed
    // twice, for mtUnknown, or for a served type without a handler.
    RequestService(RequestContext context, std::span<const RequestRoute> routes);

    // One request: its reply, its type and what it came to. A request that fails (a member missing
    // or of the wrong kind) has the verdict MalformedMember and gets no reply.
    Response serveRequest(std::string_view requestBytes, const std::string &peerAddress);

    // The first receipt of a connection: `deliver` gets the first request's response and reply bytes
    // (the connection writes them and closes); then the bytes after that request's LF are served once more and their
    // reply is dropped. Raises MessageFormatError for a failing request; a failing first request delivers nothing.
    using Deliver = std::function<void(const Response &reply, std::string_view replyBytes)>;
    void serveReceipt(std::string_view receipt, const std::string &peerAddress, const Deliver &deliver);

    TOptional<ClientRegistry::Entry> FindRegisteredClient(const std::string &address) const;

private:
    void dispatch(const JsonValue &request, const std::string &peerAddress, Response &response);
    // Runs the route's handler for the caller's entry, or puts the not-registered refusal into `response`.
    void RunForRegisteredClient(
        const RequestRoute &route, const JsonValue &request, const std::string &peerAddress, Response &response);

    const RequestContext m_context;
    std::array<std::optional<RequestRoute>, kMessageTypeCount> m_routes;
};

} // namespace kelvara::sim
