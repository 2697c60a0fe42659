/*
 * Runs the client's command as a child process for one case and reports how it ended. start opens
 * a temporary file for the merged output, then runs the command directly, through /bin/sh, or
 * through cmd.exe on Windows, and waits for it to come up. end sends SIGTERM to the process group,
 * waits out the grace time, then sends SIGKILL. noteEnd records the ending once, from the m_asked
 * and m_killed flags, and result reads back at most kClientOutputKept bytes of output. The
 * destructor kills a process that is still running.
 */
#include "exam/ClientProcess.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace kelvara::sim {

ClientProcess::ClientProcess(std::string command, const QProcessEnvironment &environment)
{
    m_result.command = std::move(command);
    m_process.setProcessEnvironment(environment);
    // Standard error is merged into standard output, so both land in the one file.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ClientProcess::~ClientProcess()
{
    if (m_started && m_process.state() != QProcess::NotRunning) {
        signal(true);
        m_process.waitForFinished(5000);
    }
}

bool ClientProcess::start()
{
    if (!m_output.open()) {
        // No process is started, so m_started stays false and result() keeps this reason.
        m_result.end = "did not start: no file for its output (" + m_output.errorString().toStdString() + ")";
        return false;
    }
    m_process.setStandardOutputFile(m_output.fileName());
    // Reading standard input gets end of file at once instead of waiting on the exam.
    m_process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    m_process.setProgram(QStringLiteral("cmd.exe"));
    m_process.setNativeArguments(QStringLiteral("/c ") + QString::fromStdString(m_result.command));
#else
    // A command without the shell's syntax runs as it is, so that its own exit code and its own
    // end are what the exam sees; any other runs through the shell.
    static const QRegularExpression kShellSyntax(QStringLiteral(R"([|&;<>()$`\\\n*?\[\]#~{}!'])"));
    const QString command = QString::fromStdString(m_result.command);
    const QStringList words = QProcess::splitCommand(command);
    // An empty or blank command splits into no words and goes to the shell. For example, "client
    // --port 5" runs directly, while "client > log" runs as sh -c.
    if (!words.isEmpty() && !kShellSyntax.match(command).hasMatch()) {
        m_process.setProgram(words.front());
        m_process.setArguments(words.mid(1));
    } else {
        m_process.setProgram(QStringLiteral("/bin/sh"));
        m_process.setArguments({ QStringLiteral("-c"), command });
    }
    // A group of its own: the signals reach the client, not only the shell that runs its command
    // (a shell need not pass them on), and whatever the client started ends with it.
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    m_process.start();
    // If startup fails, later waits return true at once and result() keeps this reason.
    if (!m_process.waitForStarted(10000)) {
        m_result.end = "did not start: " + m_process.errorString().toStdString();
        return false;
    }
    m_started = true;
    return true;
}

bool ClientProcess::waitForEnd(std::chrono::milliseconds time)
{
    if (!m_started) {
        // A process that never started counts as ended.
        return true;
    }
    if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(static_cast<int>(time.count()))) {
        noteEnd();
        return true;
    }
    // A process that ended just after the timed wait gives true without being noted here; result()
    // notes it later.
    return m_process.state() == QProcess::NotRunning;
}

bool ClientProcess::ended()
{
    return waitForEnd(std::chrono::milliseconds(0));
}

bool ClientProcess::end(std::chrono::milliseconds grace)
{
    if (!m_started || ended()) {
        return true;
    }
    // Lets noteEnd report a death by signal after this point as "ended by SIGTERM" rather than
    // "crashed".
    m_asked = true;
    signal(false);
    if (waitForEnd(grace)) {
        return true;
    }
    // Set before the kill, so noteEnd reports the kill even though the process ends with a crash
    // status.
    m_killed = true;
    signal(true);
    waitForEnd(std::chrono::milliseconds(5000));
    // The result stays false even when the kill ends the process, since it did not end within the
    // grace time.
    return false;
}

void ClientProcess::signal(bool kill)
{
#ifdef Q_OS_WIN
    kill ? m_process.kill() : m_process.terminate();
#else
    const pid_t group = static_cast<pid_t>(m_process.processId());
    // processId() is 0 when no process runs, and kill(-0, …) would signal the exam's own process
    // group.
    if (group > 0) {
        ::kill(-group, kill ? SIGKILL : SIGTERM);
    }
#endif
}

void ClientProcess::noteEnd()
{
    // Records only once, and only after the process has stopped, so a later call can still note an
    // ending that had not happened yet.
    if (m_endNoted || m_process.state() != QProcess::NotRunning) {
        return;
    }
    m_endNoted = true;
    if (m_killed) {
        m_result.end = "killed after the grace time";
    } else if (m_process.exitStatus() == QProcess::CrashExit) {
        m_result.end = m_asked ? "ended by SIGTERM" : "crashed";
    } else {
        m_result.exitCode = m_process.exitCode();
        m_result.end = "exit code " + std::to_string(m_process.exitCode());
    }
}

ClientRunResult ClientProcess::result()
{
    if (m_started) {
        noteEnd();
        m_output.seek(0);
        // One byte past the limit is read, so longer output can be detected: reading
        // kClientOutputKept + 1 bytes sets outputCut and keeps only the first kClientOutputKept.
        const QByteArray output = m_output.read(static_cast<qint64>(kClientOutputKept) + 1);
        m_result.outputCut = static_cast<std::size_t>(output.size()) > kClientOutputKept;
        m_result.output = output.left(static_cast<qsizetype>(kClientOutputKept)).toStdString();
    }
    return m_result;
}

} // namespace kelvara::sim
