#include "net/ReplyFaults.h"

#include "faults/FaultPlan.h"
#include "net/TcpConnection.h"
#include "protocol/RequestFraming.h"
#include "protocol/WireMessages.h"

#include <algorithm>
#include <system_error>

namespace kelvara::sim {

void WriteWithFault(TcpConnection &connection, std::string_view reply, const InjectedFault &fault)
{
    try {
        switch (fault.kind) {
        case FaultKind::Delay:
            if (connection.Pause(fault.delay)) {
                connection.Write(reply, kConnectionBufferSize);
            }
            break;
        case FaultKind::Reset:
            connection.Reset();
            break;
        case FaultKind::Garbage:
            connection.Write(fault.garbage, kConnectionBufferSize);
            break;
        case FaultKind::Truncate:
            connection.Write(reply.substr(0, std::min(fault.bytes, reply.size())), kConnectionBufferSize);
            break;
        case FaultKind::Nok:
            connection.Write(EncodeReply(Refusal(fault.message, fault.code)), kConnectionBufferSize);
            break;
        case FaultKind::Dribble:
            for (std::size_t offset = 0; offset < reply.size(); offset += fault.chunk) {
                if (offset > 0 && !connection.Pause(fault.interval)) {
                    break;
                }
                connection.Write(reply.substr(offset, fault.chunk), kConnectionBufferSize);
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
