#pragma once

#include "common/JsonReader.h"
#include "common/JsonValue.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara::sim {

struct DeliveryReport;
struct DeviceStatus;

// One answer of the control API: an HTTP status and a JSON body (UTF-8).
struct ApiReply {
    int status = 200;
    std::string body;
};

// What every resource of the control API answers with and reads its requests by, written once.
namespace api {

// A request the API refuses with 400; the message says why.
class BadRequest : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// {"error":message} with `status`; a byte of `message` that is not part of well-formed UTF-8
// becomes U+FFFD, so that the body is always UTF-8 JSON.
ApiReply error(int status, const std::string &message);

// `body` as compact JSON text with `status`.
ApiReply json(int status, const JsonValue &body);

JsonValue number(std::uint64_t value);

// The device's status, as the operations answer it.
JsonValue statusObject(const DeviceStatus &status);

// The clients that a notification did not reach ("ip:port").
JsonValue failedArray(const DeliveryReport &report);

// `text` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string wellFormedUtf8(std::string_view text);

// The body as JSON, or BadRequest; UTF-8 first, so that a fault names no byte that the answer
// cannot carry.
JsonValue parseBody(std::string_view body);
// The body as a JSON object, or BadRequest.
JsonValue requestObject(std::string_view body);

// A query parameter that is a whole number up to `maximum`, `fallback` when absent; BadRequest
// naming it otherwise.
std::uint64_t unsignedParameter(
    const std::optional<std::string> &text, const char *name, std::uint64_t fallback, std::uint64_t maximum);
// The "after" parameter of the sequence numbers (log entries, exchanges).
std::uint64_t afterParameter(const std::optional<std::string> &text);

// The operation's answer, or 400 with the reason when it refused what the request carried.
template <typename F> ApiReply guarded(F &&operation)
{
    try {
        return operation();
    } catch (const BadRequest &fault) {
        return error(400, fault.what());
    } catch (const JsonReadError &fault) {
        return error(400, fault.what());
    }
}

} // namespace api

} // namespace kelvara::sim
