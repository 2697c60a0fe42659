#pragma once

#include <stdexcept>
#include <string>

namespace kelvara {

// What went wrong, so that callers (and the C boundary's result codes) can tell failures apart.
enum class ErrorKind {
    InvalidArgument, // a value passed in cannot be used (port out of range, queue text, null text)
    InvalidSetting, // a setting from the environment cannot be read
    NoDevice, // no device is selected
    UnknownDevice, // the identifier was not found by the last search
    DeviceUnreachable, // the device refused, dropped or did not take the connection in time
    DeviceRefused, // the device answered NOK; the message carries its text
    BadReply, // no answer, or an answer that is not the one expected
    ListenFailed, // the notification port cannot be listened on
    DiscoveryFailed, // the discovery request could not be sent to any target
};

// Every failure of the client library: a kind and a message for people.
class ClientError : public std::runtime_error
{
public:
    ClientError(ErrorKind kind, const std::string &message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    ErrorKind kind() const { return m_kind; }

private:
    ErrorKind m_kind;
};

} // namespace kelvara
