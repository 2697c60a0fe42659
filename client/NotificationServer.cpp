#include "NotificationServer.h"

#include "kelvara/ClientError.h"

#include <asio/buffer.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>

namespace kelvara {

namespace {

// A notification is one patient or one state; far below this.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// A device writes its notification at once and closes; one that stalls longer is dropped.
constexpr std::chrono::seconds kMessageTime{ 5 };
constexpr std::chrono::milliseconds kAcceptPause{ 50 };

} // namespace

// One incoming notification, read until the device closes the connection.
class NotificationServer::Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(asio::ip::tcp::socket socket, NotificationServer &server)
        : m_socket(std::move(socket))
        , m_deadline(m_socket.get_executor())
        , m_server(server)
    {
    }

    void start()
    {
        m_deadline.expires_after(kMessageTime);
        m_deadline.async_wait([self = shared_from_this()](std::error_code error) {
            if (!error) {
                self->m_timedOut = true;
                self->m_socket.close();
            }
        });
        readMore();
    }

private:
    void readMore()
    {
        m_socket.async_read_some(
            asio::buffer(m_chunk), [self = shared_from_this()](std::error_code error, std::size_t length) {
                self->m_bytes.append(self->m_chunk.data(), length);
                if (!error && self->m_bytes.size() <= kMaxMessageBytes) {
                    self->readMore();
                    return;
                }
                self->m_deadline.cancel();
                self->finish(error);
            });
    }

    void finish(std::error_code error)
    {
        if (m_timedOut) {
            m_server.m_onFault("A notification did not end within " + std::to_string(kMessageTime.count())
                + " seconds and was dropped.");
        } else if (!error) {
            m_server.m_onFault(
                "A notification was longer than " + std::to_string(kMaxMessageBytes) + " bytes and was dropped.");
        } else if (error != asio::error::eof) {
            m_server.m_onFault("A notification was cut off: " + error.message());
        } else {
            m_server.m_onMessage(m_bytes);
        }
    }

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_deadline;
    NotificationServer &m_server;
    std::array<char, 4096> m_chunk;
    std::string m_bytes;
    bool m_timedOut = false;
};

NotificationServer::NotificationServer(std::uint16_t port, MessageHandler onMessage, FaultHandler onFault)
    : m_onMessage(std::move(onMessage))
    , m_onFault(std::move(onFault))
    , m_acceptor(m_io)
    , m_retry(m_io)
{
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    std::error_code error;
    m_acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // Lets a new listener bind over the port's closed connections; a port that another socket
    // listens on is still refused. (On Windows the option would let two listeners share the port.)
    if (!error) {
        m_acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
#endif
    if (!error) {
        m_acceptor.bind(endpoint, error);
    }
    if (!error) {
        m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        throw ClientError(ErrorKind::ListenFailed,
            "Cannot listen for notifications on port " + std::to_string(port) + ": " + error.message());
    }
    m_port = m_acceptor.local_endpoint().port();
    acceptNext();
    m_thread = std::thread([this] { m_io.run(); });
}

NotificationServer::~NotificationServer()
{
    m_io.stop();
    m_thread.join();
}

void NotificationServer::acceptNext()
{
    m_acceptor.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (!error) {
            std::make_shared<Connection>(std::move(socket), *this)->start();
            acceptNext();
            return;
        }
        // Running out of descriptors or memory drops only that connection; the listener pauses
        // briefly, so as not to spin while the shortage lasts, and goes on.
        m_retry.expires_after(kAcceptPause);
        m_retry.async_wait([this](std::error_code waitError) {
            if (!waitError) {
                acceptNext();
            }
        });
    });
}

} // namespace kelvara
