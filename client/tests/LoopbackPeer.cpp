#include "LoopbackPeer.h"

#include <array>

LoopbackPeer::LoopbackPeer(int connections, Serve serve)
    : m_acceptor(m_io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0))
    , m_port(m_acceptor.local_endpoint().port())
{
    // Each accept gets up to 10 s. If no connection came, the socket is still closed and the
    // thread stops accepting.
    m_thread = std::thread([this, connections, serve = std::move(serve)] {
        for (int i = 0; i < connections; ++i) {
            asio::ip::tcp::socket socket(m_io);
            m_acceptor.async_accept(socket, [](std::error_code) {});
            // run_for leaves the context stopped, so it must be restarted before every run after
            // the first.
            m_io.restart();
            m_io.run_for(std::chrono::seconds(10));
            if (!socket.is_open()) {
                return;
            }
            std::array<char, 16384> receipt;
            std::error_code error;
            // A single read of at most 16384 bytes. If the read fails, length is 0 and serve
            // receives an empty string.
            const std::size_t length = socket.read_some(asio::buffer(receipt), error);
            serve(socket, std::string(receipt.data(), length));
        }
    });
}

LoopbackPeer::~LoopbackPeer()
{
    // Returns once every connection has been served or an accept has timed out.
    m_thread.join();
}

void sendTo(std::uint16_t port, const std::string &bytes)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(socket, asio::buffer(bytes));
}
