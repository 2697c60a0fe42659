/*
 * Serves the control API's wire-transcript routes over the device's transcripts. routes() binds
 * GET /transcripts, DELETE /transcripts and GET /transcripts/{address} to the three operations
 * below, the last only for names that isAddress accepts. The two reads parse the optional "after"
 * sequence and build their JSON inside guarded(). clearTranscripts counts the exchanges, clears
 * them through the device, and answers the count.
 */
#include "control/TranscriptsApi.h"

#include "device/SimulatedDevice.h"

#include <algorithm>

namespace kelvara::sim {

using namespace api;

namespace {

// A shape check only: any non-empty run of digits and dots passes, and anything else makes the
// router treat the path as unknown.
bool isAddress(std::string_view address)
{
    return !address.empty()
        && std::all_of(address.begin(), address.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

} // namespace

TranscriptsApi::TranscriptsApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> TranscriptsApi::routes()
{
    // The rule in the third row's last member limits {address} to isAddress names; the route table
    // itself rejects a named path that has no rule.
    return {
        { "GET", "/transcripts",
            [this](const RouteCall &call) { return transcripts(call.request.parameter("after")); } },
        { "DELETE", "/transcripts", [this](const RouteCall &) { return clearTranscripts(); } },
        { "GET", "/transcripts/{address}",
            [this](const RouteCall &call) { return transcript(call.name, call.request.parameter("after")); },
            isAddress },
    };
}

ApiReply TranscriptsApi::transcripts(const std::optional<std::string> &after) const
{
    return guarded([&] {
        // The tests show that an "after" which is not a whole number answers 400 with the range 0
        // to 9223372036854775807. With after=2, only exchanges numbered 3 and higher are listed.
        const std::uint64_t from = afterParameter(after);
        JsonValue answer = JsonValue::array();
        for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all(from)) {
            answer.append(transcriptJson(transcript));
        }
        return json(200, answer);
    });
}

ApiReply TranscriptsApi::transcript(const std::string &address, const std::optional<std::string> &after) const
{
    return guarded([&] {
        const std::uint64_t from = afterParameter(after);
        WireTranscripts::Transcript transcript
            = m_device.transcripts().of(address, from).value_or(WireTranscripts::Transcript{ address, 0, {} });
        return json(200, transcriptJson(transcript));
    });
}

ApiReply TranscriptsApi::clearTranscripts()
{
    // The exchanges are counted over every client before the clear. For example, two REGISTERs and
    // a PING give {"removed":3}.
    std::size_t count = 0;
    for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all()) {
        count += transcript.exchanges.size();
    }
    m_device.clearTranscripts();
    JsonValue answer = JsonValue::object();
    answer.add("removed", number(count));
    return json(200, answer);
}

} // namespace kelvara::sim
