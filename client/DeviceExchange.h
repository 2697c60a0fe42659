#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelvara {

// One request to a device on a connection of its own: connects, writes the request in one write
// (the device reads only its first receipt) and reads the reply until the device closes the
// connection. Connecting, and every pause of the device while it answers, may take `timeout`; a
// stop requested through `stop` ends the exchange within a few milliseconds.
//
// Raises ClientError: DeviceUnreachable when the connection fails, times out or is stopped,
// BadReply when the reply grows beyond any patient list that the boundary can hand out.
// `what` names the request in messages.
std::string exchangeWithDevice(const asio::ip::tcp::endpoint &device, std::string_view request, std::string_view what,
    std::chrono::milliseconds timeout, std::stop_token stop = {});

} // namespace kelvara
