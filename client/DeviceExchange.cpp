/*
 * Runs one TCP exchange on a private io_context. An async connect, one async write of the whole
 * request and reads until end of stream are chained by callbacks that record the final error code
 * in outcome. The calling thread drives the context in short slices and checks the stop request
 * and the deadline between them. At the end it turns outcome into the reply or a ClientError.
 */
#include "DeviceExchange.h"

#include "kelvara/ClientError.h"

#include <asio/buffer.hpp>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/write.hpp>

#include <array>
#include <functional>
#include <optional>

namespace kelvara {

namespace {

// A list of 250000 patients (the most that the boundary hands out) with long texts stays below it.
constexpr std::size_t kMaxReplyBytes = 256u * 1024 * 1024;
// How often a waiting exchange looks at its deadline and at the stop request.
constexpr std::chrono::milliseconds kSlice{ 20 };

std::string describe(const asio::ip::tcp::endpoint &device)
{
    return device.address().to_string() + ":" + std::to_string(device.port());
}

} // namespace

std::string exchangeWithDevice(const asio::ip::tcp::endpoint &device, std::string_view request, std::string_view what,
    std::chrono::milliseconds timeout, std::stop_token stop)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    std::string reply;
    std::array<char, 16384> chunk;
    std::optional<std::error_code> outcome;
    bool connected = false;
    // Reset on connect and on each completed read, so the timeout limits every pause rather than
    // the whole exchange. With 5000 ms, a reply arriving in pieces every 3 s never times out, but
    // 5 s without a byte ends it.
    auto lastProgress = std::chrono::steady_clock::now();

    // A std::function lets the lambda call itself to post the next read.
    std::function<void()> readMore = [&] {
        socket.async_read_some(asio::buffer(chunk), [&](std::error_code error, std::size_t length) {
            lastProgress = std::chrono::steady_clock::now();
            // Bytes that arrive with an error or with end of stream are kept before the error is
            // judged.
            reply.append(chunk.data(), length);
            if (error) {
                // End of stream is how the device marks a complete reply, so it counts as success.
                outcome = error == asio::error::eof ? std::error_code() : error;
            } else if (reply.size() > kMaxReplyBytes) {
                // The check follows the append, so reply may exceed the limit by up to one chunk
                // before reading stops.
                outcome = asio::error::message_size;
            } else {
                readMore();
            }
        });
    };
    socket.async_connect(device, [&](std::error_code error) {
        if (error) {
            outcome = error;
            return;
        }
        connected = true;
        lastProgress = std::chrono::steady_clock::now();
        asio::async_write(socket, asio::buffer(request), [&](std::error_code writeError, std::size_t) {
            if (writeError) {
                outcome = writeError;
                return;
            }
            readMore();
        });
    });

    const std::string where = "the device at " + describe(device);
    while (!outcome) {
        io.run_for(kSlice);
        // A finished exchange returns even if a stop was requested during the last slice.
        if (outcome) {
            break;
        }
        if (stop.stop_requested()) {
            throw ClientError(ErrorKind::DeviceUnreachable, std::string(what) + " to " + where + " was stopped.");
        }
        // Before the connection is made, the same timeout limits connecting, and connected picks
        // the wording.
        if (std::chrono::steady_clock::now() - lastProgress > timeout) {
            throw ClientError(ErrorKind::DeviceUnreachable,
                (connected ? where + " did not answer " + std::string(what)
                           : "Could not connect to " + where + " for " + std::string(what))
                    + " within " + std::to_string(timeout.count()) + " ms.");
        }
    }
    // message_size here stands for the size limit and becomes BadReply. Every other error is a
    // connection failure.
    if (*outcome == asio::error::message_size) {
        throw ClientError(ErrorKind::BadReply,
            "The answer of " + where + " to " + std::string(what) + " is longer than " + std::to_string(kMaxReplyBytes)
                + " bytes.");
    }
    if (*outcome) {
        throw ClientError(ErrorKind::DeviceUnreachable,
            (connected ? "The connection to " + where + " failed during " + std::string(what)
                       : "Could not connect to " + where + " for " + std::string(what))
                + ": " + outcome->message());
    }
    return reply;
}

} // namespace kelvara
