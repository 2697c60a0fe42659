#pragma once

#include "common/JsonValue.h"

#include <string>
#include <string_view>

namespace kelvara {

// The bytes of a request: the message's compact JSON text with every character beyond ASCII
// written as a \u escape. The device decodes request bytes in its own 8-bit code page, which
// would garble UTF-8 and cannot hold every character; escapes in pure ASCII reach it unchanged.
std::string requestText(const JsonValue &message);

// Parses a reply or a notification (both UTF-8; replies are plain ASCII) into a JSON object.
// Raises ClientError (BadReply) naming `what` when the bytes are empty or hold no JSON object.
JsonValue parseMessage(std::string_view bytes, std::string_view what);

} // namespace kelvara
