/*
 * Runs the simulator as a child process for tests and gathers its standard output and error into
 * buffers that grow with each wait or read and are never cleared. Each wait loops the same way: it
 * searches the buffer, gives up once the deadline passes or the child has ended, otherwise blocks
 * for more bytes and appends them. output() and errors() append whatever is pending before
 * returning the whole buffer.
 */
#include "launch/tests/SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <signal.h>

namespace kelvara::sim {

SimulatorProcess::SimulatorProcess(const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(simulatorProgram(), arguments);
    m_process.waitForStarted(10000);
}

SimulatorProcess::~SimulatorProcess()
{
    // Killing and waiting here keeps the child from outliving the object.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

std::optional<std::uint16_t> SimulatorProcess::waitForPort(const std::string &label, std::chrono::milliseconds limit)
{
    // The trailing \n keeps a half-written line such as "tcp port: 12" from matching before its
    // "345\n" arrives.
    const QRegularExpression line(QStringLiteral("(?:^|\\n)%1 port: (\\d+)\\n").arg(QString::fromStdString(label)));
    QDeadlineTimer deadline(limit.count());
    while (true) {
        // The whole buffer is searched each round, so the earliest matching line wins.
        const auto match = line.match(QString::fromStdString(m_output));
        if (match.hasMatch()) {
            return static_cast<std::uint16_t>(match.captured(1).toUInt());
        }
        // Checked after the match, so a port printed just before the child ended is still
        // returned.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            return std::nullopt;
        }
        // At least 1 ms, so that neither 0 nor -1, which waits without end, is passed.
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        m_output += m_process.readAllStandardOutput().toStdString();
    }
}

bool SimulatorProcess::waitForOutput(const std::string &text, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit.count());
    while (m_output.find(text) == std::string::npos) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            return false;
        }
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        m_output += m_process.readAllStandardOutput().toStdString();
    }
    return true;
}

void SimulatorProcess::terminate()
{
    m_process.terminate();
}

void SimulatorProcess::interrupt()
{
    ::kill(static_cast<pid_t>(m_process.processId()), SIGINT);
}

std::optional<int> SimulatorProcess::waitForExit(std::chrono::milliseconds limit)
{
    // A child that has already ended skips the wait and goes straight to its status.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(static_cast<int>(limit.count()))) {
        return std::nullopt;
    }
    // A crash, or a kill by signal, gives -1 rather than an exit code.
    if (m_process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return m_process.exitCode();
}

std::string SimulatorProcess::output()
{
    m_output += m_process.readAllStandardOutput().toStdString();
    return m_output;
}

bool SimulatorProcess::waitForErrors(const std::string &text, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit.count());
    while (errors().find(text) == std::string::npos) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            return false;
        }
        // waitForReadyRead watches the current read channel, so standard error is selected for the
        // wait only.
        m_process.setReadChannel(QProcess::StandardError);
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        m_process.setReadChannel(QProcess::StandardOutput);
    }
    return true;
}

std::string SimulatorProcess::errors()
{
    m_errors += m_process.readAllStandardError().toStdString();
    return m_errors;
}

QString simulatorProgram()
{
    return QStringLiteral(KELVARA_SIMULATOR_PROGRAM);
}

} // namespace kelvara::sim
