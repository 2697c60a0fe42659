#pragma once

#include "common/JsonParser.h"
#include "common/JsonValue.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvara::sim {

// The most a connection reads for its request, and the largest piece a reply is written in. A request
// is read once: a longer one is refused (RequestVerdict::TooLong).
inline constexpr std::size_t kConnectionBufferSize = 16384;

// A request cut out of a receipt: the bytes up to and including the first LF (all of them when
// there is none), and whatever follows that LF.
struct FramedRequest {
    std::string_view request;
    std::string_view rest;
};

FramedRequest cutRequest(std::string_view receipt);

// Decodes request bytes (one character per byte, Windows-1250) and parses them: a value only when
// the text holds exactly one JSON value with nothing but white space around it, and no object in it
// names a member twice (`error` says which fault it was).
std::optional<JsonValue> decodeRequest(std::string_view requestBytes);
std::optional<JsonValue> decodeRequest(std::string_view requestBytes, JsonParseError &error);

// Whether request bytes that decodeRequest refused stop inside a JSON text: every byte fits a JSON
// text and the text is not finished (a request cut short), rather than holding a byte that no JSON
// text can have there.
bool stopsInsideJson(std::string_view requestBytes);

// The bytes of a TCP reply: the compact text form in 7-bit ASCII, every UTF-16 code unit above 0x7F
// as "?", no terminator.
std::string encodeReply(const JsonValue &reply);

} // namespace kelvara::sim
