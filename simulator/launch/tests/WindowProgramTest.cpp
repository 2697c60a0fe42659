#include "launch/tests/SimulatorProcess.h"

#include <QFileInfo>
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

// A display named whose X server does not answer: Qt cannot tell before it tries, and its failure
// becomes the same kind of line.
TEST(WindowProgram, DisplayThatDoesNotAnswerEndsWithOneLineAndCodeOne)
{
    // A display number with no server's socket; bounded by the numbers tried.
    QString display;
    for (int number = 947; number < 997 && display.isEmpty(); ++number) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            display = QStringLiteral(":%1").arg(number);
        }
    }
    ASSERT_FALSE(display.isEmpty());
    QProcessEnvironment environment = withoutDisplay();
    environment.insert("DISPLAY", display);
    SimulatorProcess program({}, environment);
    EXPECT_EQ(program.waitForExit(), 1);
    const std::string errors = program.errors();
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
    EXPECT_EQ(errors.rfind("KelvaraSimulator: no display", 0), 0u) << errors;
    EXPECT_NE(errors.find(display.toStdString()), std::string::npos) << errors;
    EXPECT_NE(errors.find("--headless"), std::string::npos) << errors;
}

} // namespace

} // namespace kelvara::sim
