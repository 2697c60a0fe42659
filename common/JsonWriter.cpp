/*
 * Turns a JsonValue tree into compact JSON text. toCompactText hands the root to write, which
 * walks arrays and objects with a stack of its own and writes brackets, commas and member names
 * itself. Every leaf goes to writeScalar. Values and member names both pass through writeString,
 * so they get the same escaping. Everything is appended to one string in a single pass.
 */
#include "common/JsonWriter.h"

#include <vector>

namespace kelvara {

namespace {

void writeString(const std::string &text, std::string &out)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // The unsigned copy is what the control test needs. Where char is signed, a byte from 0x80
        // up, such as the lead byte 0xC3 of "á", would compare below 0x20 and be escaped.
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

void writeScalar(const JsonValue &value, std::string &out)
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
    // Containers never reach this point, because enter in write sends only leaves here.
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object:
        break;
    }
}

// Written with a stack of its own rather than by recursion: a parsed value may nest as deep as its
// text allows, deeper than a thread's stack takes.
void write(const JsonValue &root, std::string &out)
{
    // One entry for each array or object still being written; `next` is the index of its next
    // element or member.
    struct Open {
        const JsonValue *container;
        std::size_t next;
    };
    std::vector<Open> open;
    const auto enter = [&](const JsonValue &value) {
        if (value.isArray() || value.isObject()) {
            out += value.isArray() ? '[' : '{';
            open.push_back({ &value, 0 });
        } else {
            writeScalar(value, out);
        }
    };
    enter(root);
    while (!open.empty()) {
        Open &top = open.back();
        const JsonValue &container = *top.container;
        // Reached at once for an empty container, which therefore comes out as "[]" or "{}".
        if (top.next == container.size()) {
            out += container.isArray() ? ']' : '}';
            open.pop_back();
            continue;
        }
        const std::size_t index = top.next++;
        // A comma goes before every child but the first.
        if (index > 0) {
            out += ',';
        }
        if (container.isObject()) {
            writeString(container.nameAt(index), out);
            out += ':';
        }
        enter(container.at(index)); // may grow `open`: `top` is not used after this
    }
}

} // namespace

std::string toCompactText(const JsonValue &value)
{
    std::string out;
    write(value, out);
    return out;
}

} // namespace kelvara
