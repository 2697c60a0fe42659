/*
 * Each function binds an asio socket on every IPv4 address, reads or tests the port, and releases
 * it on return, so a port is reported but not held.
 */
#include "testsupport/FreePort.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

namespace kelvara::testing {

std::uint16_t freeTcpPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    return acceptor.local_endpoint().port();
}

std::uint16_t freeUdpPort()
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    return socket.local_endpoint().port();
}

std::uint16_t closedTcpPort()
{
    // A port that was free on every address has no listener on 127.0.0.1 either.
    return freeTcpPort();
}

bool portIsFree(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    asio::error_code error;
    acceptor.open(asio::ip::tcp::v4(), error);
    // reuse_address lets a port that an earlier test left in TIME_WAIT count as free; every step
    // writes into the same error, so a failed bind or listen makes the result false.
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), error);
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    return !error;
}

} // namespace kelvara::testing
