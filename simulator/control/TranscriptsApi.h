#pragma once

#include "control/ControlRoute.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's wire transcripts: every client's exchanges, one client's, and their forgetting.
//
// Thread contract: any thread, several at once (the transcripts serialize themselves).
class TranscriptsApi
{
public:
    explicit TranscriptsApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /transcripts?after=SEQ: every client's transcript with the exchanges after SEQ.
    ApiReply transcripts(const std::optional<std::string> &after) const;
    // GET /transcripts/{address}?after=SEQ: one client's (no exchanges for an address not seen).
    ApiReply transcript(const std::string &address, const std::optional<std::string> &after) const;
    // DELETE /transcripts: {"removed":N}, the exchanges forgotten.
    ApiReply clearTranscripts();

private:
    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
