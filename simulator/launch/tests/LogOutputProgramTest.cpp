#include "launch/tests/SimulatorProcess.h"
#include "net/tests/LoopbackClient.h"

#include "common/JsonParser.h"
#include "testsupport/WaitUntil.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

QStringList headlessOnLoopback(QStringList options)
{
    return QStringList{ "--headless", "--tcp-port", "0", "--udp-port", "0", "--listen", "127.0.0.1" } + options;
}

std::size_t timesFound(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

std::vector<std::string> fileLines(const QString &path)
{
    std::ifstream file(path.toStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether standard error says `text` within a few seconds while clients make log entries.
bool saysWhileClientsLog(SimulatorProcess &program, std::uint16_t tcpPort, const std::string &text)
{
    return testing::waitUntil(
        [&] {
            roundTrip(tcpPort, R"({"type":"PING"})");
            return program.waitForErrors(text, 50ms);
        },
        10s);
}

// A log that cannot be written (a full disk): said once on standard error and in GET /device, and
// the run ends with code 1 instead of 0, while the device goes on serving. A log that is written
// has no error and ends with 0.
TEST(LogOutput, ALogThatCannotBeWrittenIsSaidOnceAndEndsTheRunWithCodeOne)
{
    QTemporaryDir folder;
    const std::string fault = "/dev/full: cannot be written: No space left on device";
    for (const QString &log : { QStringLiteral("/dev/full"), folder.filePath("device.log") }) {
        SCOPED_TRACE(log.toStdString());
        const bool full = log == "/dev/full";
        SimulatorProcess program(headlessOnLoopback({ "--start", "--control-port", "0", "--log", log }));
        const auto tcp = program.waitForPort("TCP");
        const auto control = program.waitForPort("Control");
        ASSERT_TRUE(tcp && control) << program.errors();
        if (full) {
            EXPECT_TRUE(saysWhileClientsLog(program, *tcp, fault)) << program.errors();
        } else {
            EXPECT_TRUE(roundTrip(*tcp, R"({"type":"PING"})"));
        }
        httplib::Client api("127.0.0.1", *control);
        for (int i = 0; i < 3; ++i) {
            const auto status = api.Get("/device");
            ASSERT_TRUE(status);
            const std::string error = full ? "\"" + fault + "\"" : std::string("null");
            EXPECT_NE(status->body.find(R"("logWriteError":)" + error + ","), std::string::npos) << status->body;
        }
        EXPECT_TRUE(roundTrip(*tcp, R"({"type":"PING"})"));
        program.terminate();
        EXPECT_EQ(program.waitForExit(), full ? 1 : 0);
        const std::string errors = program.errors();
        EXPECT_EQ(timesFound(errors, fault), full ? 1u : 0u) << errors;
        if (full) {
            EXPECT_NE(errors.find("KelvaraSimulator: " + fault
                          + "; from here on the log is kept in memory only, and the run will end with code 1\n"),
                std::string::npos)
                << errors;
        }
    }
}

// A named pipe that no program reads yet: the launch says that it waits and for what, and goes on
// once a reader comes.
TEST(LogOutput, ALogPipeWithoutAReaderIsSaidWhileTheLaunchWaits)
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath("log.pipe");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    SimulatorProcess program(headlessOnLoopback({ "--start", "--log", pipe }));
    EXPECT_TRUE(program.waitForErrors(
        "KelvaraSimulator: " + pipe.toStdString() + ": waiting for a program to read this pipe (--log)\n"))
        << program.errors();
    // The reader: the log comes through the pipe until the program ends.
    std::mutex mutex;
    std::string first;
    std::thread reader([&] {
        std::ifstream stream(pipe.toStdString());
        for (std::string line; std::getline(stream, line);) {
            std::lock_guard lock(mutex);
            if (first.empty()) {
                first = line;
            }
        }
    });
    const auto tcp = program.waitForPort("TCP");
    EXPECT_TRUE(tcp) << program.errors();
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            if (tcp) {
                roundTrip(*tcp, R"({"type":"PING"})");
            }
            std::lock_guard lock(mutex);
            return !first.empty();
        },
        10s));
    program.terminate();
    EXPECT_EQ(program.waitForExit(), 0);
    // A reader still waiting for a writer (a program that never opened the pipe) is let go.
    if (const int release = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK); release >= 0) {
        ::close(release);
    }
    reader.join();
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Device started: state normal$"))
                    .match(QString::fromStdString(first))
                    .hasMatch())
        << first;
}

// A log pipe whose reader leaves: the failed write is said once, the device goes on serving, and the
// run ends with code 1, where the broken pipe would have ended the program without a word.
TEST(LogOutput, ALogPipeWhoseReaderLeavesIsSaidAndTheDeviceGoesOn)
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath("log.pipe");
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    SimulatorProcess program(headlessOnLoopback({ "--start", "--control-port", "0", "--log", pipe }));
    {
        // Opens once the program has opened its end, and leaves at once.
        std::ifstream reader(pipe.toStdString());
    }
    const auto tcp = program.waitForPort("TCP");
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(tcp && control) << program.errors();
    const std::string fault = pipe.toStdString() + ": cannot be written: Broken pipe";
    EXPECT_TRUE(saysWhileClientsLog(program, *tcp, fault)) << program.errors();
    const auto status = httplib::Client("127.0.0.1", *control).Get("/device");
    ASSERT_TRUE(status);
    EXPECT_NE(status->body.find(R"("logWriteError":")" + fault + "\""), std::string::npos) << status->body;
    EXPECT_TRUE(roundTrip(*tcp, R"({"type":"PING"})"));
    program.terminate();
    EXPECT_EQ(program.waitForExit(), 1);
    EXPECT_EQ(timesFound(program.errors(), fault), 1u) << program.errors();
}

// Texts from a caller (a scenario's name, a mark) cannot forge log lines: control characters come
// out escaped, one entry a line, in the file as through the API.
TEST(LogOutput, ControlCharactersFromACallerAreEscapedInEveryLine)
{
    QTemporaryDir folder;
    const QString logFile = folder.filePath("device.log");
    SimulatorProcess program(headlessOnLoopback({ "--control-port", "0", "--log", logFile }));
    const auto control = program.waitForPort("Control");
    ASSERT_TRUE(control) << program.errors();
    httplib::Client api("127.0.0.1", *control);
    const auto started = api.Post("/scenario",
        R"({"scenario":{"name":"x\r\n2026-12-17 09:42:05.123 Device stopped","steps":[)"
        R"({"do":"mark","text":"\u001b[2J\u0000\u0085 cleared"}]}})",
        "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 201) << started->body;
    const std::string mark = R"(Scenario step 1: mark: \x1B[2J\x00\xC2\x85 cleared)";
    std::string log;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            const auto answer = api.Get("/log?after=0");
            log = answer ? answer->body : std::string();
            return log.find(R"(\\x1B[2J)") != std::string::npos;
        },
        10s, 20ms))
        << log;
    EXPECT_NE(
        log.find(R"(Scenario started: x\\x0D\\x0A2026-12-17 09:42:05.123 Device stopped, speed 1)"), std::string::npos)
        << log;
    program.terminate();
    EXPECT_EQ(program.waitForExit(), 0) << program.errors();

    const std::vector<std::string> lines = fileLines(logFile);
    const QRegularExpression entry(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [ -~\\x{80}-\\x{10FFFF}]*$"));
    std::size_t forged = 0;
    std::size_t marks = 0;
    for (const std::string &line : lines) {
        EXPECT_TRUE(entry.match(QString::fromStdString(line)).hasMatch()) << line;
        forged += line.substr(24).rfind("Device stopped", 0) == 0 ? 1 : 0;
        marks += line.ends_with(mark) ? 1 : 0;
    }
    EXPECT_EQ(forged, 0u);
    EXPECT_EQ(marks, 1u);
}

} // namespace

} // namespace kelvara::sim
