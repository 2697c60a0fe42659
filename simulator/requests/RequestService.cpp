/*
 * Turns request bytes into replies by route. The constructor checks each route and files it in
 * m_routes under its type. serveRequest decodes one request and sorts decoding faults into
 * verdicts. dispatch looks up the route, logs its line and applies its access rule, with
 * RunForRegisteredClient finding the caller in the registry before the handler runs. serveReceipt
 * serves the first request of a receipt and then whatever follows its LF. The observer hears of
 * each receipt and of each served request, whatever its verdict.
 */
#include "requests/RequestService.h"

#include "protocol/MessageFormatError.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"

#include <stdexcept>
#include <utility>

namespace kelvara::sim {

RequestService::RequestService(RequestContext context, std::span<const RequestRoute> routes)
    : m_context(std::move(context))
{
    for (const RequestRoute &route : routes) {
        // The type indexes m_routes, so it is range-checked before any lookup; mtUnknown and
        // anything past it never gets a route.
        if (route.type < 0 || route.type >= mtUnknown) {
            throw std::logic_error("Message type " + std::to_string(route.type) + " cannot be routed");
        }
        const std::string name(messageTypeName(route.type));
        // A filled slot means an earlier route in `routes` had the same type; the later one is
        // refused rather than replacing it.
        if (m_routes[static_cast<std::size_t>(route.type)]) {
            throw std::logic_error(name + " is routed twice");
        }
        if (route.access != RequestAccess::Unsupported && route.handler == nullptr) {
            throw std::logic_error("The route of " + name + " has no handler");
        }
        m_routes[static_cast<std::size_t>(route.type)] = route;
    }
}

void RequestService::serveReceipt(std::string_view receipt, const std::string &peerAddress, const Deliver &deliver)
{
    if (m_context.observer.received) {
        m_context.observer.received(peerAddress, receipt);
    }
    const FramedRequest first = cutRequest(receipt);
    const Response reply = serveRequest(first.request, peerAddress);
    // A failing first request raises before deliver runs, so the connection gets no bytes for it.
    if (reply.verdict == RequestVerdict::MalformedMember) {
        throw MessageFormatError(reply.failure);
    }
    std::string scratch;
    deliver(reply, replyBytes(reply, scratch));
    if (!first.rest.empty()) {
        // The bytes after the LF are served once more as a request; its log line and its effect
        // happen, but its reply has nowhere to go, since the connection is closed. That ends the
        // connection as a failed request does, so nothing after this request's LF is looked at.
        const Response rest = serveRequest(cutRequest(first.rest).request, peerAddress);
        if (rest.verdict == RequestVerdict::MalformedMember) {
            throw MessageFormatError(rest.failure);
        }
    }
}

Response RequestService::serveRequest(std::string_view requestBytes, const std::string &peerAddress)
{
    Response response;
    JsonParseError error;
    const auto request = decodeRequest(requestBytes, error);
    if (!request || !request->isObject()) {
        // Refused alike, whatever the fault: the reply is the device's; the verdict tells the client's
        // mistake apart for the conformance report.
        response.object = refusal(kInvalidRequest);
        // For example, bytes with no LF that stopsInsideJson accepts, decoded without a repeated
        // member, are TooLong when they number at least kConnectionBufferSize and Unfinished when
        // fewer; anything else undecodable or not an object is InvalidJson.
        const bool cutShort = !request && !error.repeatedMember && requestBytes.find('\n') == std::string_view::npos
            && stopsInsideJson(requestBytes);
        response.verdict = error.repeatedMember                        ? RequestVerdict::RepeatedMember
            : cutShort && requestBytes.size() >= kConnectionBufferSize ? RequestVerdict::TooLong
            : cutShort                                                 ? RequestVerdict::Unfinished
                                                                       : RequestVerdict::InvalidJson;
    } else {
        try {
            // Any std::exception from dispatch or a handler lands here, including one from the
            // route lookup, so the verdict alone marks the request as unanswered.
            dispatch(*request, peerAddress, response);
        } catch (const std::exception &error) {
            // The request is abandoned: it gets no reply, and what it changed before stays.
            response.verdict = RequestVerdict::MalformedMember;
            response.failure = error.what();
        }
    }
    // Reported for every request, refused and abandoned ones included, once its verdict is set.
    if (m_context.observer.served) {
        m_context.observer.served(peerAddress, requestBytes, response);
    }
    return response;
}

void RequestService::dispatch(const JsonValue &request, const std::string &peerAddress, Response &response)
{
    response.type = ParseMessageType(request);
    // The parsed type picks the slot; an empty slot is a type with no route, which keeps the
    // default-built reply and gets the UnknownType verdict.
    const std::optional<RequestRoute> &route = m_routes.at(static_cast<std::size_t>(response.type));
    if (!route) {
        response.verdict = RequestVerdict::UnknownType;
        return;
    }
    if (!route->logLine.empty()) {
        m_context.log(std::string(route->logLine));
    }
    switch (route->access) {
    case RequestAccess::Unsupported:
        // No handler runs here, but the route's log line has already been written.
        response.object = refusal(kUnsupportedOnSimulator);
        break;
    case RequestAccess::Open:
        // Open types pass an empty entry, since the caller need not be registered.
        route->handler(m_context, RequestCall{ request, peerAddress, {} }, response);
        break;
    case RequestAccess::Registered:
        RunForRegisteredClient(*route, request, peerAddress, response);
        break;
    }
}

TOptional<ClientRegistry::Entry> RequestService::FindRegisteredClient(const std::string &address) const
{
    return m_context.registry.FindRegisteredClient(address);
}

void RequestService::RunForRegisteredClient(
    const RequestRoute &route, const JsonValue &request, const std::string &peerAddress, Response &response)
{
    const auto client = FindRegisteredClient(peerAddress);
    if (!client.HasValue()) {
        response.object = refusal(kClientNotRegistered);
        response.verdict = RequestVerdict::NotRegistered;
        return;
    }
    // Counted before the handler runs, so a request whose handler then throws still counts for the
    // client.
    m_context.registry.countRequest(client.Value());
    route.handler(m_context, RequestCall{ request, peerAddress, client.Value() }, response);
}

} // namespace kelvara::sim
