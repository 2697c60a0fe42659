#include "launch/tests/SimulatorProcess.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace kelvara::sim {

namespace {

// The test's environment without any display or platform named.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

// Started for its window where none can open: one line that says what to do, code 1, no abort.
TEST(WindowProgram, NoDisplayEndsWithOneLineThatSaysWhatToDoAndCodeOne)
{
    for (const QStringList &arguments :
        { QStringList{}, QStringList{ "--start", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        SimulatorProcess program(arguments, withoutDisplay());
        EXPECT_EQ(program.waitForExit(), 1);
        const std::string errors = program.errors();
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        EXPECT_EQ(errors.rfind("KelvaraSimulator: no display", 0), 0u) << errors;
        EXPECT_NE(errors.find("--headless"), std::string::npos) << errors;
        EXPECT_NE(errors.find("DISPLAY"), std::string::npos) << errors;
        EXPECT_EQ(program.output(), "");
    }
}

// The xcb platform named outright needs the X server as well.
TEST(WindowProgram, XcbWithoutDisplayEndsTheSameWay)
{
    QProcessEnvironment environment = withoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    SimulatorProcess program({}, environment);
    EXPECT_EQ(program.waitForExit(), 1);
    EXPECT_EQ(program.errors().rfind("KelvaraSimulator: no display", 0), 0u) << program.errors();
}

} // namespace

} // namespace kelvara::sim
