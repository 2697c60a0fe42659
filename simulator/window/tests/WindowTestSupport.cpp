/*
 * Helpers for the window tests. Blocking network work runs on a side thread while the main thread
 * keeps serving the window's event loop. Other helpers check ports, build device settings, wait
 * for the log view and register notification clients. WindowTest::SetUp builds a device on a free
 * TCP port and a window over it, and waits until the window is exposed, so every other fixture
 * helper has a live window to use.
 */
#include "window/tests/WindowTestSupport.h"

#include "net/tests/LoopbackClient.h"
#include "testsupport/FreePort.h"
#include "window/LogView.h"

#include <QApplication>

#include <asio/connect.hpp>
#include <asio/read.hpp>

#include <atomic>
#include <thread>

namespace kelvara::sim {

bool runBesideWindow(const std::function<void()> &work, int limitMs)
{
    // Set by the worker as its last step and read by the main thread while it waits, hence atomic.
    std::atomic<bool> done = false;
    std::thread thread([&] {
        work();
        done = true;
    });
    // qWaitFor keeps processing events while it polls, so the window can answer the worker's
    // requests. The join then waits for the worker even after a timeout, and the result tells only
    // whether it finished within the limit.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, limitMs);
    thread.join();
    return finished;
}

std::optional<std::string> exchangeBesideWindow(std::uint16_t port, const std::string &request)
{
    std::optional<std::string> reply;
    runBesideWindow([&] {
        try {
            // Any exception from the round trip leaves the reply empty, so a failed request shows
            // as an empty reply.
            reply = roundTrip(port, request);
        } catch (const std::exception &) {
            reply.reset();
        }
    });
    return reply;
}

bool portAccepts(std::uint16_t port)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    return !error;
}

DeviceSettings devicePorts(std::uint16_t udpPort, std::uint16_t tcpPort)
{
    DeviceSettings settings;
    settings.udpPort = udpPort;
    settings.tcpPort = tcpPort;
    return settings;
}

void WindowTest::SetUp()
{
    // Only the TCP port is fixed to a free one. udpPort stays 0, letting the system pick, unless a
    // test sets it before this runs.
    tcpPort = testing::freeTcpPort();
    device = std::make_unique<SimulatedDevice>(devicePorts(udpPort, tcpPort));
    form = std::make_unique<TForm17>(*device);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

QString WindowTest::log()
{
    // The view takes entries in at screen rate; wait until it has taken in all of them.
    auto *view = control<LogView>(*form, "Memo1");
    const auto entries = static_cast<std::int64_t>(form->device().journal().lastSeq());
    // Waits up to 5 s for the view to hold lastSeq + 1 lines; for example, lastSeq 3 needs 4
    // lines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->lineCount() == entries + 1; }, 5000));
    return view->toPlainText();
}

void WindowTest::registerClient(std::uint16_t port)
{
    // For port 40000 the request is {"type":"REGISTER","port":40000,"queues":[0]}, and anything
    // but an OK reply fails the calling test.
    const std::string request = R"({"type":"REGISTER","port":)" + std::to_string(port) + R"(,"queues":[0]})";
    ASSERT_EQ(exchangeBesideWindow(form->tcpPort(), request), R"({"type":"OK"})");
}

ErrorBox startExpectingErrorBox(TForm17 &window)
{
    testing::ErrorBoxWatcher boxes;
    QTest::mouseClick(control<QPushButton>(window, "Button1"), Qt::LeftButton);
    // Returns an empty box on timeout so the caller's checks on its fields fail instead of reading
    // a box that is not there.
    if (!boxes.waitForBox()) {
        ADD_FAILURE() << "no error box";
        return {};
    }
    const ErrorBox box = boxes.boxes().front();
    EXPECT_EQ(box.title, QApplication::applicationDisplayName());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    return box;
}

} // namespace kelvara::sim
