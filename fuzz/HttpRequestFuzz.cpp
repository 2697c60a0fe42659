// The bytes of one control API connection through the request reader, as they would arrive: whole,
// and then in pieces whose sizes the input's first byte picks. The reader must come to the same
// request or the same fault however the bytes are split, must refuse only with a status that a
// server answers a bad request with, and must give a complete request its path and a body within
// the limit. A crash, a sanitizer report or a hang is a finding too.

#include "FuzzCheck.h"

#include "control/HttpRequestReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace kelvara::sim;

namespace {

constexpr HttpRequestReader::Limits kLimits{ 512, 256 };

// Feeds `bytes` in pieces of `piece` bytes (all at once for 0); the last progress.
HttpRequestReader::Progress read(HttpRequestReader &reader, std::string_view bytes, std::size_t piece)
{
    using Progress = HttpRequestReader::Progress;
    Progress progress = Progress::NeedMore;
    std::size_t at = 0;
    do {
        const std::size_t size = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
        progress = reader.take(bytes.substr(at, size));
        at += size;
        while (progress == Progress::HeadRead) {
            progress = reader.take({});
        }
    } while (at < bytes.size() && progress == Progress::NeedMore);
    return progress;
}

std::string summary(const HttpRequestReader &reader, HttpRequestReader::Progress progress)
{
    const HttpRequest &request = reader.request();
    switch (progress) {
    case HttpRequestReader::Progress::Failed:
        return "failed " + std::to_string(reader.fault().status) + " " + reader.fault().message;
    case HttpRequestReader::Progress::Complete: {
        std::string text = "complete " + request.method + " " + request.path + " " + request.body;
        for (const auto &[name, value] : request.headers) {
            text += "\n" + name + ": " + value;
        }
        return text;
    }
    default:
        return "more";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 8 + 1;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    HttpRequestReader whole(kLimits);
    const HttpRequestReader::Progress progress = read(whole, bytes, 0);
    HttpRequestReader pieces(kLimits);
    const HttpRequestReader::Progress piecewise = read(pieces, bytes, piece);
    fuzzCheck(summary(whole, progress) == summary(pieces, piecewise),
        "the same request or fault however the bytes are split", bytes);
    if (progress == HttpRequestReader::Progress::Failed) {
        const int status = whole.fault().status;
        fuzzCheck(status == 400 || status == 413 || status == 414 || status == 431 || status == 501 || status == 505,
            "a refusal with a status for a bad request", bytes);
        fuzzCheck(!whole.fault().message.empty(), "a refusal says why", bytes);
    }
    if (progress == HttpRequestReader::Progress::Complete) {
        fuzzCheck(!whole.request().method.empty(), "a complete request has a method", bytes);
        fuzzCheck(whole.request().body.size() <= kLimits.bodyBytes, "a body within the limit", bytes);
        fuzzCheck(whole.request().path.starts_with("/"), "a path", bytes);
    }
    return 0;
}
