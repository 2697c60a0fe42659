#include "protocol/Response.h"

#include "protocol/RequestFraming.h"

namespace kelvara::sim {

std::string_view ReplyBytes(const Response &response, std::string &scratch)
{
    if (response.prepared) {
        return *response.prepared;
    }
    scratch = EncodeReply(response.object);
    return scratch;
}

} // namespace kelvara::sim
