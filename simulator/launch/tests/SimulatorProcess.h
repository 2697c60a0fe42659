#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelvara::sim {

// The built simulator program run as a child process, as a script runs it.
class SimulatorProcess
{
public:
    // Starts the program with `arguments` and the test's environment (or `environment`).
    explicit SimulatorProcess(const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Kills the program if it still runs.
    ~SimulatorProcess();

    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // The port of the first standard-output line "`label` port: N", reading as lines arrive; nothing
    // when none comes within `limit`.
    std::optional<std::uint16_t> waitForPort(
        const std::string &label, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Sends SIGTERM (on Windows: ends the process).
    void terminate();
    // Sends SIGINT, as Ctrl+C in a terminal does (POSIX systems).
    void interrupt();
    // The exit code once the program has ended within `limit`; nothing when it has not.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Whether standard output holds `text`, reading what arrived within `limit` first.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds limit);

    // The program's process id while it runs.
    qint64 pid() const { return m_process.processId(); }

    // Whether standard error holds `text` within `limit`, reading as it arrives.
    bool waitForErrors(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Everything written so far (standard output read by waitForPort included).
    std::string output();
    std::string errors();

private:
    QProcess m_process;
    std::string m_output;
    std::string m_errors;
};

// The path of the built program.
QString simulatorProgram();

} // namespace kelvara::sim
