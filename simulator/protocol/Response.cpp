/*
 * Picks between a reply's prepared bytes and encoding its object on demand into the caller's
 * scratch string.
 */
#include "protocol/Response.h"

#include "protocol/RequestFraming.h"

namespace kelvara::sim {

std::string_view replyBytes(const Response &response, std::string &scratch)
{
    if (response.prepared) {
        return *response.prepared;
    }
    scratch = encodeReply(response.object);
    return scratch;
}

} // namespace kelvara::sim
