#include "WireText.h"

#include "common/JsonParser.h"
#include "common/JsonWriter.h"
#include "common/Utf8.h"
#include "kelvara/ClientError.h"

namespace kelvara {

namespace {

void appendEscape(std::string &out, char32_t unit)
{
    constexpr const char *kDigits = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kDigits[(unit >> shift) & 0xF];
    }
}

// The start of what the device sent, for a message: printable ASCII, anything else as "?".
std::string excerpt(std::string_view bytes)
{
    constexpr std::size_t kLength = 120;
    std::string out;
    for (const char c : bytes.substr(0, kLength)) {
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    if (bytes.size() > kLength) {
        out += "...";
    }
    return out;
}

} // namespace

std::string requestText(const JsonValue &message)
{
    // Outside strings the compact text is pure ASCII, so every other character stands in a string,
    // where an escape means the same.
    std::string out;
    for (const char32_t c : decodeUtf8Lenient(toCompactText(message))) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            appendEscape(out, c);
        } else {
            appendEscape(out, 0xD800 + ((c - 0x10000) >> 10));
            appendEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

JsonValue parseMessage(std::string_view bytes, std::string_view what)
{
    if (bytes.empty()) {
        throw ClientError(ErrorKind::BadReply, "The device sent no " + std::string(what) + ".");
    }
    auto value = parseJson(bytes);
    if (!value || !value->isObject()) {
        throw ClientError(
            ErrorKind::BadReply, "The device's " + std::string(what) + " is no JSON object: " + excerpt(bytes));
    }
    return std::move(*value);
}

} // namespace kelvara
