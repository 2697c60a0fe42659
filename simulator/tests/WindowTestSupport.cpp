/*
 * Helpers for window tests: they keep the Qt event loop turning while blocking network work runs
 * on another thread, and probe ports. RunBesideWindow runs the work on a thread while
 * QTest::qWaitFor processes events; ExchangeBesideWindow and Register use it to send requests to
 * the form's own server. ErrorBoxWatch polls every 10 ms for a modal message box, records it and
 * closes it. NotificationListener accepts one connection per Next and reads it to end-of-stream.
 * WindowTest builds and shows the form on a fresh TCP port for each test.
 */
#include "WindowTestSupport.h"

#include "TestServer.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <asio/connect.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>

#include <atomic>
#include <thread>

namespace {

// Runs what was started on `io` until it ends or `limit` passes; then `cancel` ends it.
void RunWithin(asio::io_context &io, std::chrono::milliseconds limit, const std::function<void()> &cancel)
{
    // A previous run that ran out of work leaves `io` stopped, and run_for would then return at
    // once.
    io.restart();
    io.run_for(limit);
    // Not stopped means the operation is still pending: `cancel` makes its handler run with an
    // error, and run waits for that handler, so none outlives the locals it writes.
    if (!io.stopped()) {
        cancel();
        io.restart();
        io.run();
    }
}

} // namespace

bool RunBesideWindow(const std::function<void()> &work, int limitMs)
{
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    // Events keep being processed while waiting, so the window can answer requests the work sends
    // it.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, limitMs);
    // The join waits even after a timeout, keeping `done` and the work's references alive; the
    // result only says whether the work ended within `limitMs`.
    thread.join();
    return finished;
}

std::optional<std::string> ExchangeBesideWindow(std::uint16_t port, const std::string &request)
{
    std::optional<std::string> reply;
    RunBesideWindow([&] {
        try {
            reply = Exchange(port, request);
        } catch (const std::exception &) {
            // A refused connection or another error gives no reply, as a server that never closes
            // does.
            reply.reset();
        }
    });
    return reply;
}

bool PortAccepts(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    // With the error overload, a refused connection gives false instead of throwing.
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    return !error;
}

std::uint16_t FreeUdpPort()
{
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
    return socket.local_endpoint().port();
}

std::uint16_t ClosedPort()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

ErrorBoxWatch::ErrorBoxWatch()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // Only a message box that is the active modal widget is caught; done(Ok) ends it, so the
        // test is not blocked behind it.
        if (auto *message = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            m_boxes.push_back({ message->windowTitle(), message->text(), message->icon() });
            message->done(QMessageBox::Ok);
        }
    });
    m_timer.start(10);
}

bool ErrorBoxWatch::Wait(int limitMs)
{
    return QTest::qWaitFor([this] { return !m_boxes.empty(); }, limitMs);
}

NotificationListener::NotificationListener()
{
    m_acceptor.open(asio::ip::tcp::v4());
    m_acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    m_acceptor.listen();
}

std::optional<std::string> NotificationListener::Next(std::chrono::milliseconds wait)
{
    asio::ip::tcp::socket peer(m_io);
    // A non-zero start value, so `error` stays set if the accept handler never runs.
    std::error_code error = asio::error::would_block;
    m_acceptor.async_accept(peer, [&](std::error_code result) { error = result; });
    // After the cancel, the handler runs with an aborted error, so a timed-out accept returns
    // nullopt.
    RunWithin(m_io, wait, [&] { m_acceptor.cancel(); });
    if (error) {
        return std::nullopt;
    }
    std::string bytes;
    error = asio::error::would_block;
    asio::async_read(peer, asio::dynamic_buffer(bytes), [&](std::error_code result, std::size_t) { error = result; });
    RunWithin(m_io, std::chrono::seconds(5), [&] { peer.close(); });
    // EXPECT records a failure but still lets the bytes read so far be returned.
    EXPECT_EQ(error, asio::error::eof) << "the notification did not end with end-of-stream";
    return bytes;
}

void WindowTest::SetUp()
{
    // FreePort's acceptor is closed by now, so the form can bind the port.
    tcpPort = FreePort();
    form = std::make_unique<TForm17>(udpPort, tcpPort);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

QString WindowTest::Log()
{
    return Control<QPlainTextEdit>(*form, "Memo1")->toPlainText();
}

void WindowTest::Register(std::uint16_t port)
{
    const std::string request = R"({"type":"REGISTER","port":)" + std::to_string(port) + R"(,"queues":[0]})";
    // ASSERT_EQ in a void function returns from it on failure.
    ASSERT_EQ(ExchangeBesideWindow(form->TcpPort(), request), R"({"type":"OK"})");
}
