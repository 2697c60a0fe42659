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

// How one notification to one registration went.
enum class ListenerVerdict {
    Delivered,
    Refused, // the listener refused the connection
    NoAccept, // the connection was not accepted within the time-out
    NotReading, // the message was not taken within the time-out
    OtherFailure,
};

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
