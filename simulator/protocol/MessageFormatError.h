#pragma once

#include <stdexcept>
#include <string>

namespace kelvara::sim {

// A request that breaks the message format: a member missing or not readable as asked. It ends the
// request without a reply.
class MessageFormatError : public std::runtime_error
{
public:
    explicit MessageFormatError(const std::string &message)
        : std::runtime_error(message)
    {
    }
};

} // namespace kelvara::sim
