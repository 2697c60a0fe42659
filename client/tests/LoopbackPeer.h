#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// A stand-in device on 127.0.0.1 for the client's socket tests: serves `connections` TCP
// connections one after another on a thread of its own. Each is handed to `serve` with what one
// read received (as the device reads a request: one receipt); `serve` answers as it likes. The
// destructor waits for the thread, which gives up after ten seconds without a connection.
class LoopbackPeer
{
public:
    using Serve = std::function<void(asio::ip::tcp::socket &socket, const std::string &firstReceipt)>;

    LoopbackPeer(int connections, Serve serve);
    ~LoopbackPeer();

    std::uint16_t port() const { return m_port; }

private:
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// Connects to 127.0.0.1:`port`, writes `bytes` and closes.
void sendTo(std::uint16_t port, const std::string &bytes);
