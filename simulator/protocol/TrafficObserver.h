#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvara::sim {

struct Response;

// What a request came to, as whoever watches the clients sorts it.
enum class RequestVerdict {
    Answered, // served as the protocol wants (the unsupported types included: the device's limit)
    InvalidJson, // the text was not one JSON object ("Neplatny pozadavek")
    // The same refusal for bytes with no line end that stop inside a JSON text: the request was
    // cut short, as when a client writes it in pieces and the device reads only the first.
    Unfinished,
    // The same refusal for bytes that filled the device's one read (kConnectionBufferSize) with no line
    // end and stop inside a JSON text: a request longer than the device takes.
    TooLong,
    // The same refusal for a JSON text with an object that names a member twice: nothing of it is done.
    RepeatedMember,
    UnknownType, // no type the device serves: answered with {}
    NotRegistered, // a request for registered clients from an address without a registration
    MalformedMember, // a member missing or of the wrong kind: abandoned without a reply
};

// A verdict's name where the device shows it: "answered", or for the others the conformance rule
// that the request broke ("invalid-request", "not-registered", ...).
constexpr const char *requestVerdictName(RequestVerdict verdict)
{
    switch (verdict) {
    case RequestVerdict::Answered:
        return "answered";
    case RequestVerdict::InvalidJson:
        return "invalid-request";
    case RequestVerdict::Unfinished:
        return "split-request";
    case RequestVerdict::TooLong:
        return "request-too-long";
    case RequestVerdict::RepeatedMember:
        return "repeated-member";
    case RequestVerdict::UnknownType:
        return "unknown-type";
    case RequestVerdict::NotRegistered:
        return "not-registered";
    case RequestVerdict::MalformedMember:
        return "malformed-member";
    }
    return "";
}

// How one notification to one registration went.
enum class ListenerVerdict {
    Delivered,
    Refused, // the listener refused the connection
    NoAccept, // the connection was not accepted within the time-out
    NotReading, // the message was not taken within the time-out
    OtherFailure,
};

// A verdict's name where the device shows it: "delivered", or for a failure the conformance rule
// that the listener broke ("listener-refused", ...).
constexpr const char *listenerVerdictName(ListenerVerdict verdict)
{
    switch (verdict) {
    case ListenerVerdict::Delivered:
        return "delivered";
    case ListenerVerdict::Refused:
        return "listener-refused";
    case ListenerVerdict::NoAccept:
        return "listener-no-accept";
    case ListenerVerdict::NotReading:
        return "listener-not-reading";
    case ListenerVerdict::OtherFailure:
        return "listener-failed";
    }
    return "";
}

// What the device tells whoever watches its clients (the conformance report). Every member may be
// empty. Called on the thread that met the event (a connection's, or a notification's), with no
// lock of the device held; a member must be quick and must not wait for another thread.
struct TrafficObserver {
    std::function<void(const std::string &peer)> connected;
    // The bytes that a connection's first read brought (its request, or more), before they are served.
    std::function<void(const std::string &peer, std::string_view receipt)> received;
    // A request served: its text, and the response, whose type and verdict say what it came to.
    std::function<void(const std::string &peer, std::string_view request, const Response &response)> served;
    // The reply as the connection wrote it, and the log line of the injected fault that changed it
    // (empty when none: the reply was written whole, as the protocol has it). Not told for a request
    // that got no reply.
    std::function<void(
        const std::string &peer, const Response &response, std::string_view reply, const std::string &fault)>
        replied;
    std::function<void(const std::string &ip, std::int32_t port)> registered;
    std::function<void(const std::string &ip, std::int32_t port)> unregistered;
    std::function<void(const std::string &ip, std::int32_t port, ListenerVerdict verdict, std::string_view detail)>
        notified;
};

} // namespace kelvara::sim
