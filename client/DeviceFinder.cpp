/*
 * Discovers devices over UDP from one socket with broadcast enabled. Each target gets the same
 * request, then an async receive loop runs for the discovery time on a private io_context. Targets
 * come from the settings and are all validated before anything is sent. Answers are read by
 * discoveredDeviceId and kept by id, in order of arrival.
 */
#include "DeviceFinder.h"

#include "DeviceMessages.h"
#include "WireText.h"
#include "kelvara/ClientError.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <functional>

namespace kelvara {

namespace {

std::vector<asio::ip::udp::endpoint> targetsOf(const ClientSettings &settings)
{
    std::vector<asio::ip::udp::endpoint> targets;
    // No configured targets means one limited broadcast on kDiscoveryPort. Configured targets
    // replace it entirely, each with its own port.
    if (settings.discoveryTargets.empty()) {
        targets.emplace_back(asio::ip::address_v4::broadcast(), kDiscoveryPort);
    }
    for (const DiscoveryTarget &target : settings.discoveryTargets) {
        std::error_code error;
        const auto address = asio::ip::make_address_v4(target.address, error);
        // One invalid address ends the whole search before the socket is opened, even when other
        // targets are valid.
        if (error) {
            throw ClientError(ErrorKind::InvalidSetting, "\"" + target.address + "\" is no IPv4 address.");
        }
        targets.emplace_back(address, target.port);
    }
    return targets;
}

} // namespace

std::vector<FoundDevice> findDevices(const ClientSettings &settings)
{
    const std::vector<asio::ip::udp::endpoint> targets = targetsOf(settings);
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    std::error_code error;
    socket.open(asio::ip::udp::v4(), error);
    if (!error) {
        // Required for sending to a broadcast address, whether the default one or a configured
        // broadcast target.
        socket.set_option(asio::socket_base::broadcast(true), error);
    }
    if (error) {
        throw ClientError(ErrorKind::DiscoveryFailed, "Cannot open the discovery socket: " + error.message());
    }

    const std::string request = requestText(discoverRequest());
    std::size_t reached = 0;
    std::string firstFailure;
    for (const auto &target : targets) {
        // Send errors count per target: the loop goes on, counting successes and keeping only the
        // first failure text.
        socket.send_to(asio::buffer(request), target, 0, error);
        if (!error) {
            ++reached;
        } else if (firstFailure.empty()) {
            firstFailure = target.address().to_string() + ":" + std::to_string(target.port()) + ": " + error.message();
        }
    }
    // Example: with one target sent and one failing, reached is 1 and the search continues without
    // reporting the failure.
    if (reached == 0) {
        throw ClientError(
            ErrorKind::DiscoveryFailed, "The discovery request reached no target (" + firstFailure + ").");
    }

    std::vector<FoundDevice> found;
    // Larger than any discovery answer, so that one is never cut.
    std::array<char, 65536> datagram;
    asio::ip::udp::endpoint sender;
    std::function<void()> receiveNext = [&] {
        socket.async_receive_from(
            asio::buffer(datagram), sender, [&](std::error_code receiveError, std::size_t length) {
                // An error here is an ICMP report about one target (nothing listens there); the others
                // may still answer.
                if (!receiveError) {
                    const auto id = discoveredDeviceId(std::string_view(datagram.data(), length));
                    // A device answering both the broadcast and a direct target is listed once,
                    // with the sender of whichever answer arrived first.
                    const bool known = id && std::any_of(found.begin(), found.end(), [&](const FoundDevice &device) {
                        return device.id == *id;
                    });
                    if (id && !known) {
                        // sender is read inside the handler, before the next receive overwrites
                        // it.
                        found.push_back({ *id, sender.address().to_string() });
                    }
                }
                // operation_aborted means the receive was cancelled, so no further receive is
                // posted.
                if (receiveError != asio::error::operation_aborted) {
                    receiveNext();
                }
            });
    };
    receiveNext();
    // Returns after the discovery time even while a receive is pending, and answers arriving later
    // are not read.
    io.run_for(settings.discoveryTime);
    return found;
}

} // namespace kelvara
