/*
 * Carries out one injected fault on a reply: the switch picks whether the reply goes late, cut
 * short, replaced, in chunks, or not at all, and a std::system_error from any write ends the reply
 * quietly.
 */
#include "net/ReplyFaults.h"

#include "faults/FaultPlan.h"
#include "net/TcpConnection.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"

#include <algorithm>
#include <system_error>

namespace kelvara::sim {

void writeWithFault(TcpConnection &connection, std::string_view reply, const InjectedFault &fault)
{
    try {
        switch (fault.kind) {
        case FaultKind::Delay:
            // pause() returns false once the server shuts down, so a stopping server drops the
            // delayed reply instead of sending it.
            if (connection.pause(fault.delay)) {
                connection.write(reply, kConnectionBufferSize);
            }
            break;
        case FaultKind::Reset:
            connection.reset();
            break;
        case FaultKind::Garbage:
            connection.write(fault.garbage, kConnectionBufferSize);
            break;
        case FaultKind::Truncate:
            // With fault.bytes 10 and a 4-byte reply, all 4 bytes go out.
            connection.write(reply.substr(0, std::min(fault.bytes, reply.size())), kConnectionBufferSize);
            break;
        case FaultKind::Nok:
            connection.write(encodeReply(refusal(fault.message, fault.code)), kConnectionBufferSize);
            break;
        case FaultKind::Dribble:
            // With a 10-byte reply and chunk 4, chunks of 4, 4 and 2 bytes go at offsets 0, 4 and
            // 8.
            for (std::size_t offset = 0; offset < reply.size(); offset += fault.chunk) {
                // No wait comes before the first chunk, and a shutdown during a wait drops the
                // chunks still unsent.
                if (offset > 0 && !connection.pause(fault.interval)) {
                    break;
                }
                connection.write(reply.substr(offset, fault.chunk), kConnectionBufferSize);
            }
            break;
        default: // Close, and the kinds that belong to other places: no reply
            break;
        }
    } catch (const std::system_error &) {
        // The client went away meanwhile.
    }
}

} // namespace kelvara::sim
