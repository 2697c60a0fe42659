/*
 * Shared checks for the fuzz targets. fuzzCheck prints the broken expectation with the offending
 * bytes and aborts; checkAsciiJsonObject builds on it to test a reply's byte range and then its
 * JSON shape.
 */
#include "FuzzCheck.h"

#include "common/JsonParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kelvara::sim {

void fuzzCheck(bool condition, std::string_view expectation, std::string_view bytes)
{
    if (condition) {
        return;
    }
    std::fprintf(stderr, "Fuzz check failed: %.*s\nBytes (%zu): ", static_cast<int>(expectation.size()),
        expectation.data(), bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII is written as it stands, and a backslash or any other byte is written as
        // \xNN, so a literal backslash in the input can never be mistaken for an escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            std::fputc(byte, stderr);
        } else {
            std::fprintf(stderr, "\\x%02x", byte);
        }
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

void checkAsciiJsonObject(std::string_view bytes)
{
    // The byte check runs first, so a reply with a byte of 0x80 or above aborts before it is
    // parsed.
    fuzzCheck(std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }),
        "the reply is 7-bit ASCII", bytes);
    const auto reply = parseJson(bytes);
    fuzzCheck(reply.has_value() && reply->isObject(), "the reply is one JSON object", bytes);
}

} // namespace kelvara::sim
