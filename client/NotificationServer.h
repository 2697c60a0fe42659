#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kelvara {

// Takes a device's notifications: listens on a TCP port on every IPv4 address (the device
// connects back to the address that the client registered from) and reads each connection to its
// end, one message per connection. Runs a thread of its own, on which the handlers are called;
// they must return soon (they hand their work on), since the listener waits for them.
class NotificationServer
{
public:
    using MessageHandler = std::function<void(const std::string &bytes)>;
    using FaultHandler = std::function<void(const std::string &message)>;

    // Listens on `port` (0: a port that the system picks) and starts the thread. Raises ClientError
    // (ListenFailed) naming the port when it cannot be listened on, for instance while another
    // program does.
    NotificationServer(std::uint16_t port, MessageHandler onMessage, FaultHandler onFault);
    // Stops listening, drops the connections and joins the thread; the port is free afterwards.
    ~NotificationServer();

    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    std::uint16_t port() const { return m_port; }

private:
    class Connection;

    void acceptNext();

    const MessageHandler m_onMessage;
    const FaultHandler m_onFault;
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace kelvara
