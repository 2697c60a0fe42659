/*
 * Cuts a receipt at its first line feed, decodes request bytes from Windows-1250 into JSON, and
 * encodes replies as 7-bit ASCII.
 */
#include "RequestFraming.h"

#include "JsonParser.h"
#include "JsonWriter.h"
#include "Utf8.h"
#include "Windows1250.h"

FramedRequest CutRequest(std::string_view receipt)
{
    const std::size_t lineFeed = receipt.find('\n');
    if (lineFeed == std::string_view::npos) {
        // With no line feed the whole receipt is the request and nothing remains.
        return { receipt, {} };
    }
    // The line feed stays with the request.
    return { receipt.substr(0, lineFeed + 1), receipt.substr(lineFeed + 1) };
}

std::optional<JsonValue> DecodeRequest(std::string_view requestBytes)
{
    return parseJson(windows1250ToUtf8(requestBytes));
}

std::string EncodeReply(const JsonValue &reply)
{
    return utf8ToAscii7(toCompactText(reply));
}
