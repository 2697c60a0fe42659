#include "protocol/RequestFraming.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "common/Windows1250.h"

#include <algorithm>

namespace kelvara::sim {

namespace {

// Text in 7-bit ASCII is the same in Windows-1250, in UTF-8 and in the reply encoding, so the
// requests and replies that hold nothing else (nearly all) skip both conversions.
bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

FramedRequest cutRequest(std::string_view receipt)
{
    const std::size_t lineFeed = receipt.find('\n');
    if (lineFeed == std::string_view::npos) {
        return { receipt, {} };
    }
    return { receipt.substr(0, lineFeed + 1), receipt.substr(lineFeed + 1) };
}

std::optional<JsonValue> decodeRequest(std::string_view requestBytes)
{
    JsonParseError ignored;
    return decodeRequest(requestBytes, ignored);
}

std::optional<JsonValue> decodeRequest(std::string_view requestBytes, JsonParseError &error)
{
    return isAscii(requestBytes) ? parseJson(requestBytes, error) : parseJson(windows1250ToUtf8(requestBytes), error);
}

bool stopsInsideJson(std::string_view requestBytes)
{
    const std::string text = isAscii(requestBytes) ? std::string(requestBytes) : windows1250ToUtf8(requestBytes);
    JsonParseError error;
    // The reader reports a text that ends too soon one byte past its end; any other fault at a byte
    // of the text.
    return !parseJson(text, error) && !error.repeatedMember && error.offset >= text.size();
}

std::string encodeReply(const JsonValue &reply)
{
    std::string text = toCompactText(reply);
    return isAscii(text) ? text : utf8ToAscii7(text);
}

} // namespace kelvara::sim
