#include "net/tests/NotificationListener.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelvara::sim {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Bounds the read of one accepted connection.
constexpr auto kConnectionWait = 5s;

// Runs what was started on `io` until it ends or `limit` passes; then `cancel` ends it.
void runWithin(asio::io_context &io, std::chrono::milliseconds limit, const std::function<void()> &cancel)
{
    // The previous run left the context stopped, and it runs nothing until restarted.
    io.restart();
    io.run_for(limit);
    if (!io.stopped()) {
        // Cancelling makes the pending handler complete with operation_aborted, and run() then
        // lets it finish.
        cancel();
        io.restart();
        io.run();
    }
}

} // namespace

NotificationListener::NotificationListener(std::optional<int> receiveBufferSize)
{
    m_acceptor.open(tcp::v4());
    if (receiveBufferSize) {
        m_acceptor.set_option(asio::socket_base::receive_buffer_size(*receiveBufferSize));
    }
    m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    m_acceptor.listen();
}

std::optional<std::string> NotificationListener::nextMessage(std::chrono::milliseconds wait)
{
    tcp::socket peer(m_io);
    // Stays would_block if the handler never ran, which counts as no connection.
    std::error_code error = asio::error::would_block;
    m_acceptor.async_accept(peer, [&](std::error_code result) { error = result; });
    runWithin(m_io, wait, [&] { m_acceptor.cancel(); });
    if (error) {
        return std::nullopt;
    }
    return readToEnd(peer);
}

std::optional<std::string> NotificationListener::waitingMessage()
{
    tcp::socket peer(m_io);
    std::error_code error;
    // With an empty queue the accept returns would_block at once instead of blocking; blocking
    // mode is restored for later accepts.
    m_acceptor.non_blocking(true);
    m_acceptor.accept(peer, error);
    m_acceptor.non_blocking(false);
    if (error) {
        return std::nullopt;
    }
    return readToEnd(peer);
}

std::string NotificationListener::readToEnd(tcp::socket &peer)
{
    std::string bytes;
    std::error_code error = asio::error::would_block;
    asio::async_read(peer, asio::dynamic_buffer(bytes), [&](std::error_code result, std::size_t) { error = result; });
    runWithin(m_io, kConnectionWait, [&] { peer.close(); });
    // A read cut off by the time-out ends with operation_aborted, fails this check, and returns
    // the bytes read so far.
    EXPECT_EQ(error, asio::error::eof) << "the connection did not end with end-of-stream: " << error.message();
    return bytes;
}

void NotificationListener::expectMessages(int count, const std::string &text)
{
    for (int i = 0; i < count; ++i) {
        const auto message = nextMessage();
        // ASSERT leaves the method at the first missing connection, so the later checks are
        // skipped.
        ASSERT_TRUE(message) << "connection " << i + 1 << " of " << count << " on port " << port();
        EXPECT_EQ(*message, text);
    }
    const auto extra = waitingMessage();
    // *extra is streamed only when the check fails, that is, when extra holds a message.
    EXPECT_FALSE(extra) << "unexpected connection carrying " << *extra;
}

} // namespace kelvara::sim
