#include "launch/tests/SimulatorProcess.h"
#include "net/tests/LoopbackClient.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// The test's environment without any display or platform named.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

// The headless program is headless without being told: no display, no --headless, and it serves.
TEST(HeadlessOnlyProgram, ServesWithoutADisplayOrTheHeadlessOption)
{
    SimulatorProcess program(
        { "--start", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1", "--control-port", "0" },
        withoutDisplay());
    const auto tcp = program.waitForPort("TCP");
    ASSERT_TRUE(tcp && program.waitForPort("Control")) << program.output() << program.errors();
    EXPECT_EQ(roundTrip(*tcp, R"({"type":"GETSTATE"})"),
        R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})");
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
    EXPECT_NE(program.output().find(" Get state request received\n"), std::string::npos) << program.output();
    EXPECT_EQ(program.errors(), "");
}

#if defined(__linux__)
// What a serving device has mapped: no library of a window, a display, fonts, the desktop bus, Qt's
// network module or TLS. Each would cost every device of a fleet its loading time and memory.
TEST(HeadlessOnlyProgram, LoadsNoWindowDisplayFontOrNetworkModuleLibrary)
{
    SimulatorProcess program(
        { "--start", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1", "--control-port", "0" });
    ASSERT_TRUE(program.waitForPort("TCP") && program.waitForPort("Control")) << program.errors();
    std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    const std::string mapped = text.str();
    ASSERT_NE(mapped.find("libQt6Core.so"), std::string::npos) << mapped;
    const std::vector<std::string> unwanted
        = { "libQt6Gui", "libQt6Widgets", "libQt6DBus", "libQt6Network", "libX11", "libxcb", "libGL", "libEGL",
              "libOpenGL", "libfontconfig", "libfreetype", "libharfbuzz", "libdbus", "libgssapi", "libkrb5",
              // The control API's HTTP server is the program's own, with neither TLS nor compression.
              "libcpp-httplib", "libssl", "libcrypto", "libbrotli" };
    for (const std::string &library : unwanted) {
        EXPECT_EQ(mapped.find("/" + library), std::string::npos) << library << " is loaded";
    }
    program.terminate();
    EXPECT_EQ(program.waitForExit(5s), 0) << program.errors();
}
#endif

} // namespace

} // namespace kelvara::sim
