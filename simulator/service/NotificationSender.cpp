#include "NotificationSender.h"

#include "JsonWriter.h"

#include <asio.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto connectTimeout = 1000ms;
// Messages are small and fit the socket's buffers; this only ends a write to a client that stopped
// reading while its buffers were full.
constexpr auto writeTimeout = 3000ms;

std::string describe(std::chrono::milliseconds limit)
{
    return std::to_string(limit.count()) + " ms";
}

// Runs the operation started on `socket` until it ends or `limit` has passed; then the socket is
// closed, which ends the operation. Returns whether the limit ran out.
bool runWithin(asio::io_context &io, tcp::socket &socket, std::chrono::milliseconds limit)
{
    io.restart();
    io.run_for(limit);
    if (io.stopped()) {
        return false;
    }
    std::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return true;
}

// The reason why delivering `text` to `address`:`port` failed, or nothing when it was delivered.
std::optional<std::string> deliver(
    asio::io_context &io, const std::string &address, std::uint16_t port, const std::string &text)
{
    std::error_code error;
    const asio::ip::address host = asio::ip::make_address(address, error);
    if (error) {
        return "not an IP address";
    }
    tcp::socket socket(io);
    error = asio::error::would_block;
    socket.async_connect(tcp::endpoint(host, port), [&](std::error_code result) { error = result; });
    bool timedOut = runWithin(io, socket, connectTimeout);
    if (error) {
        return timedOut ? "no connection within " + describe(connectTimeout) : error.message();
    }
    error = asio::error::would_block;
    asio::async_write(socket, asio::buffer(text), [&](std::error_code result, std::size_t) { error = result; });
    timedOut = runWithin(io, socket, writeTimeout);
    if (error) {
        return timedOut ? "the message was not taken within " + describe(writeTimeout) : error.message();
    }
    // Shutting down the send side ends the message with end-of-stream; a client that has gone away
    // by now may have lost it, so that counts as a failure too.
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::error_code ignored;
    socket.close(ignored);
    if (error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace

DeliveryReport SendToRegisteredClients(const std::vector<ClientAddress> &clients, const JsonValue &message)
{
    const std::string text = toCompactText(message); // UTF-8 already
    asio::io_context io;
    DeliveryReport report;
    for (const ClientAddress &client : clients) {
        const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(client.port) & 0xFFFFu);
        const std::optional<std::string> failure = deliver(io, client.ip, port, text);
        if (failure) {
            const std::string address = client.ip + ":" + std::to_string(port);
            if (report.failed.empty()) {
                report.firstFailure = "Cannot notify the client at " + address + ": " + *failure;
            }
            report.failed.push_back(address);
        }
    }
    return report;
}
