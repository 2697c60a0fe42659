/*
 * Returns the prepared bytes if set; otherwise encodes the object into scratch, which must outlive
 * the view.
 */
#include "Response.h"

#include "RequestFraming.h"

std::string_view ReplyBytes(const Response &response, std::string &scratch)
{
    if (response.prepared) {
        return *response.prepared;
    }
    scratch = EncodeReply(response.object);
    return scratch;
}
