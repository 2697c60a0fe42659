#pragma once

#include "common/JsonValue.h"
#include "protocol/MessageType.h"
#include "protocol/Response.h"
#include "requests/ClientRegistry.h"

#include <string>
#include <string_view>

namespace kelvara::sim {

struct RequestContext;

// Who may send a request type.
enum class RequestAccess {
    Open, // anyone
    Registered, // registered clients; another address is refused with "Klient neni zaregistrovan"
    Unsupported, // nobody: refused with "Nepodporovane na simulatoru", and no handler runs
};

// One request as its handler gets it.
struct RequestCall {
    const JsonValue &request;
    const std::string &peerAddress;
    // The caller's first entry in the registry for a type of registered clients; empty for another.
    ClientRegistry::Entry client;
};

// Fills the reply of one request (Response says how). Raising MessageFormatError, or any other
// std::exception, abandons the request: it gets no reply, and what it changed before stays.
using RequestHandler = void (*)(const RequestContext &device, const RequestCall &call, Response &response);

// How the device serves one request type: everything about the type in one entry. A group of
// types lists its routes in one table (such as registrationRequests()), and requestRoutes() joins
// the groups; a type with no route is answered {}.
struct RequestRoute {
    TMessageType type;
    RequestAccess access;
    // Logged as the request arrives, before the registration check; empty: nothing is logged.
    std::string_view logLine;
    // Null only for an unsupported type.
    RequestHandler handler;
};

} // namespace kelvara::sim
