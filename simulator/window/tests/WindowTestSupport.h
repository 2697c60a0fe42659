#pragma once

#include "net/tests/NotificationListener.h"
#include "testsupport/ErrorBoxWatcher.h"
#include "window/KelvaraSim.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvara::sim {

// The child control `name` of `parent`; throws when there is none.
template <typename T> T *control(QWidget &parent, const char *name)
{
    auto *control = parent.findChild<T *>(QString::fromLatin1(name));
    if (control == nullptr) {
        throw std::runtime_error(std::string("no control ") + name);
    }
    return control;
}

// Runs `work` on a thread of its own while the main thread serves the window (its log and its
// discovery answers); false when the work did not finish within the limit.
bool runBesideWindow(const std::function<void()> &work, int limitMs = 15000);

// A request over TCP from 127.0.0.1, made beside the window; its reply, or empty.
std::optional<std::string> exchangeBesideWindow(std::uint16_t port, const std::string &request);

bool portAccepts(std::uint16_t port);

using ErrorBox = testing::ErrorBoxWatcher::Box;

// Clicks Start on `window`, whose port is taken, and gives the error box that it shows; the box must
// be the standard error box (the program's name as caption, the error icon).
ErrorBox startExpectingErrorBox(TForm17 &window);

// Settings of a device on these ports (0: the system picks one at each start).
DeviceSettings devicePorts(std::uint16_t udpPort, std::uint16_t tcpPort);

// A window on free ports, shown, over a device of its own. Its UDP port is a free one only where a test asks for it;
// otherwise the system picks one at each start.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;

    void click() { QTest::mouseClick(control<QPushButton>(*form, "Button1"), Qt::LeftButton); }
    QString caption(const char *name) { return control<QWidget>(*form, name)->property("text").toString(); }
    bool shown(const char *name) { return control<QWidget>(*form, name)->isVisible(); }
    // The log as the window shows it, once the view has taken in every entry.
    QString log();

    // Registers a client at 127.0.0.1 that names `port`, through a REGISTER request to the started
    // window.
    void registerClient(std::uint16_t port);

    std::uint16_t udpPort = 0;
    std::uint16_t tcpPort = 0;
    // The device goes after the window that shows it.
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<TForm17> form;
};

} // namespace kelvara::sim
