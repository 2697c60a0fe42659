#include "JsonWriter.h"

namespace {

void writeString(const std::string &text, std::string &out)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
            } else {
                out += c;
            }
            break;
        }
    }
    out += '"';
}

void write(const JsonValue &value, std::string &out)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
        out += "null";
        break;
    case JsonValue::Kind::False:
        out += "false";
        break;
    case JsonValue::Kind::True:
        out += "true";
        break;
    case JsonValue::Kind::Number:
        out += value.text();
        break;
    case JsonValue::Kind::String:
        writeString(value.text(), out);
        break;
    case JsonValue::Kind::Array:
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            write(value.at(i), out);
        }
        out += ']';
        break;
    case JsonValue::Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            writeString(value.nameAt(i), out);
            out += ':';
            write(value.at(i), out);
        }
        out += '}';
        break;
    }
}

} // namespace

std::string toCompactText(const JsonValue &value)
{
    std::string out;
    write(value, out);
    return out;
}
