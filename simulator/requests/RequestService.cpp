#include "requests/RequestService.h"

#include "protocol/MessageFormatError.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"
#include "requests/DeviceState.h"

#include <stdexcept>
#include <utility>

namespace kelvara::sim {

RequestService::RequestService(ClientRegistry &registry, DeviceState &state, LogSink log)
    : m_registry(registry)
    , m_state(state)
    , m_log(std::move(log))
    , m_registration(registry, m_log)
{
    const auto route = [this](TMessageType type, std::string_view logLine, Access access) {
        m_routes[type].logLine = logLine;
        m_routes[type].access = access;
    };
    route(mtGetState, "Get state request received", Access::Registered);
    route(mtRegister, "Register request received", Access::Open);
    route(mtUnregister, "Unregister request received", Access::Registered);
    route(mtPing, "Ping request received", Access::Registered);
    route(mtSetQueues, "Set queues request received", Access::Registered);
    route(mtGetPatients, "Get patients request received", Access::Registered);
    route(mtUpdatePatient, "Update patient request received", Access::Open);
    route(mtStop, "Stop request received", Access::Registered);
    route(mtEndStop, "Endstop request received", Access::Registered);
    route(mtLog, {}, Access::Registered);
    route(mtGetConfigFile, {}, Access::Unsupported);
    route(mtSetConfigFile, {}, Access::Unsupported);
    route(mtGetPicture, {}, Access::Unsupported);
    installStateHandlers();
    installRegistrationHandlers();
}

void RequestService::installRegistrationHandlers()
{
    setOpenHandler(mtRegister, [this](const JsonValue &request, const std::string &peerAddress, Response &response) {
        const ClientAddress added = m_registration.registerClient(request, peerAddress, response.object);
        if (m_observer.registered) {
            m_observer.registered(added.ip, added.port);
        }
    });
    setRegisteredHandler(
        mtUnregister, [this](const ClientRegistry::Entry &client, const JsonValue &, Response &response) {
            m_registration.unregister(client, response.object);
            if (m_observer.unregistered) {
                m_observer.unregistered(client->ip, client->port);
            }
        });
    setRegisteredHandler(
        mtSetQueues, [this](const ClientRegistry::Entry &client, const JsonValue &request, Response &response) {
            m_registration.setQueues(client, request, response.object);
        });
}

void RequestService::installStateHandlers()
{
    setRegisteredHandler(mtGetState, [this](const ClientRegistry::Entry &, const JsonValue &, Response &response) {
        response.object = stateMessage(m_state.get());
    });
    setRegisteredHandler(mtStop, [this](const ClientRegistry::Entry &client, const JsonValue &, Response &response) {
        response.object = okReply();
        m_state.set(OperatingState::Break);
        m_log("State set to break by STOP from " + client->ip);
    });
    setRegisteredHandler(mtEndStop, [this](const ClientRegistry::Entry &client, const JsonValue &, Response &response) {
        response.object = okReply();
        m_state.set(OperatingState::Normal);
        m_log("State set to normal by ENDSTOP from " + client->ip);
    });
    // LOG is acknowledged only: its members are not looked at and nothing is logged.
    setRegisteredHandler(mtLog,
        [](const ClientRegistry::Entry &, const JsonValue &, Response &response) { response.object = okReply(); });
}

RequestService::Route &RequestService::routeFor(TMessageType type, Access expected)
{
    Route &route = m_routes.at(static_cast<std::size_t>(type));
    if (route.access != expected) {
        throw std::logic_error("No handler of this kind belongs to message type " + std::to_string(type));
    }
    return route;
}

void RequestService::setRegisteredHandler(TMessageType type, RegisteredHandler handler)
{
    routeFor(type, Access::Registered).registered = std::move(handler);
}

void RequestService::setOpenHandler(TMessageType type, OpenHandler handler)
{
    routeFor(type, Access::Open).open = std::move(handler);
}

void RequestService::setObserver(TrafficObserver observer)
{
    m_observer = std::move(observer);
}

void RequestService::serveReceipt(std::string_view receipt, const std::string &peerAddress, const Deliver &deliver)
{
    if (m_observer.received) {
        m_observer.received(peerAddress, receipt);
    }
    const FramedRequest first = cutRequest(receipt);
    const Response reply = serveRequest(first.request, peerAddress);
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
        const bool cutShort = !request && !error.repeatedMember && requestBytes.find('\n') == std::string_view::npos
            && stopsInsideJson(requestBytes);
        response.verdict = error.repeatedMember                        ? RequestVerdict::RepeatedMember
            : cutShort && requestBytes.size() >= kConnectionBufferSize ? RequestVerdict::TooLong
            : cutShort                                                 ? RequestVerdict::Unfinished
                                                                       : RequestVerdict::InvalidJson;
    } else {
        try {
            dispatch(*request, peerAddress, response);
        } catch (const std::exception &error) {
            // The request is abandoned: it gets no reply, and what it changed before stays.
            response.verdict = RequestVerdict::MalformedMember;
            response.failure = error.what();
        }
    }
    if (m_observer.served) {
        m_observer.served(peerAddress, requestBytes, response);
    }
    return response;
}

void RequestService::dispatch(const JsonValue &request, const std::string &peerAddress, Response &response)
{
    response.type = ParseMessageType(request);
    const Route &route = m_routes.at(static_cast<std::size_t>(response.type));
    if (!route.logLine.empty()) {
        m_log(std::string(route.logLine));
    }
    switch (route.access) {
    case Access::EmptyReply:
        response.verdict = RequestVerdict::UnknownType;
        break;
    case Access::Unsupported:
        response.object = refusal(kUnsupportedOnSimulator);
        break;
    case Access::Open:
        if (route.open) {
            route.open(request, peerAddress, response);
        }
        break;
    case Access::Registered:
        RunForRegisteredClient(route.registered, request, peerAddress, response);
        break;
    }
}

TOptional<ClientRegistry::Entry> RequestService::FindRegisteredClient(const std::string &address) const
{
    return m_registry.FindRegisteredClient(address);
}

void RequestService::RunForRegisteredClient(
    const RegisteredHandler &handler, const JsonValue &request, const std::string &peerAddress, Response &response)
{
    const auto client = FindRegisteredClient(peerAddress);
    if (!client.HasValue()) {
        response.object = refusal(kClientNotRegistered);
        response.verdict = RequestVerdict::NotRegistered;
        return;
    }
    m_registry.countRequest(client.Value());
    if (handler) {
        handler(client.Value(), request, response);
    }
}

} // namespace kelvara::sim
