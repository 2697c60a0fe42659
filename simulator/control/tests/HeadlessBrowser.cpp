#include "control/tests/HeadlessBrowser.h"

#include <QFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace kelvara::sim {

namespace {

// How long the browser gets to end after it was asked to.
constexpr int kEndMs = 5000;

} // namespace

QString HeadlessBrowser::program()
{
    for (const char *name : { "chromium", "chromium-browser" }) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) {
            return path;
        }
    }
    return {};
}

HeadlessBrowser::HeadlessBrowser(const QString &url, const QStringList &loopbackNames)
{
    QStringList rules;
    for (const QString &name : loopbackNames) {
        rules << QStringLiteral("MAP %1 127.0.0.1").arg(name);
    }
    // The address itself is excluded: the catch-all rule would take it as a name too.
    rules << QStringLiteral("MAP * ~NOTFOUND") << QStringLiteral("EXCLUDE 127.0.0.1");
    // Written to a file: a pipe that nobody reads would stall the browser once full.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("output.txt")));
#ifdef Q_OS_UNIX
    m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    // Run as root here, where the browser's own sandbox cannot start.
    m_process.start(program(),
        { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-quic"), QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"), QStringLiteral("--disable-dev-shm-usage"),
            QStringLiteral("--no-proxy-server"),
            QStringLiteral("--host-resolver-rules=") + rules.join(QStringLiteral(", ")),
            QStringLiteral("--user-data-dir=") + m_profile.filePath(QStringLiteral("profile")), url });
    m_process.waitForStarted();
}

HeadlessBrowser::~HeadlessBrowser()
{
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
#ifdef Q_OS_UNIX
    // The whole group at once: the helpers would otherwise outlive the test by a moment.
    const auto group = static_cast<pid_t>(m_process.processId());
    ::kill(-group, SIGTERM);
#else
    m_process.terminate();
#endif
    if (!m_process.waitForFinished(kEndMs)) {
        m_process.kill();
        m_process.waitForFinished(kEndMs);
    }
#ifdef Q_OS_UNIX
    // Helpers that have not ended with it.
    ::kill(-group, SIGKILL);
#endif
}

std::string HeadlessBrowser::output() const
{
    QFile file(m_profile.filePath(QStringLiteral("output.txt")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

} // namespace kelvara::sim
