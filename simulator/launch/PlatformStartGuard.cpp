/*
 * Holds Qt's log messages back while a guard lives, and turns a fatal message into one line and an
 * early exit. The constructor empties the held list and installs holdOrEnd, keeping the handler it
 * replaces. holdOrEnd copies each non-fatal message into s_held. On a fatal message it searches
 * those copies for a display reason, prints it and exits with kExitNoDisplay. The destructor puts
 * the earlier handler back and replays each held message through qt_message_output, in the order
 * the messages came.
 */
#include "launch/PlatformStartGuard.h"

#include "launch/Launch.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace kelvara::sim {

namespace {

struct HeldMessage {
    QtMsgType type;
    QString category;
    QString file;
    QString function;
    int line;
    QString text;
};

// One guard at a time: the program's entry makes one.
QtMessageHandler s_previous = nullptr;
std::vector<HeldMessage> s_held;

// Qt's own line on a display it could not open ("could not connect to display :77"), or empty.
QString displayReason()
{
    for (const HeldMessage &message : s_held) {
        // The first held message that mentions a display, in any letter case, is taken as the
        // reason; later ones are not looked at.
        if (message.text.contains(QLatin1String("display"), Qt::CaseInsensitive)) {
            return message.text.trimmed();
        }
    }
    return {};
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        s_held.push_back({ type, QString::fromUtf8(context.category), QString::fromUtf8(context.file),
            QString::fromUtf8(context.function), context.line, text });
        return;
    }
    const QString reason = displayReason();
    std::fprintf(stderr,
        "KelvaraSimulator: no display to open the window on (%s); run with --headless for no window, "
        "or set DISPLAY to a running X server\n",
        (reason.isEmpty() ? QStringLiteral("the window system did not start") : reason).toLocal8Bit().constData());
    std::fflush(stderr);
    // Nothing else is to run: the application object is half made.
    std::_Exit(kExitNoDisplay);
}

} // namespace

PlatformStartGuard::PlatformStartGuard()
{
    s_held.clear();
    s_previous = qInstallMessageHandler(holdOrEnd);
}

PlatformStartGuard::~PlatformStartGuard()
{
    // The earlier handler goes back before the replay: with holdOrEnd still installed, each
    // replayed message would be appended to s_held while this loop walks it.
    qInstallMessageHandler(s_previous);
    for (const HeldMessage &message : s_held) {
        const QByteArray category = message.category.toUtf8();
        const QByteArray file = message.file.toUtf8();
        const QByteArray function = message.function.toUtf8();
        const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), message.line,
            function.isEmpty() ? nullptr : function.constData(), category.isEmpty() ? nullptr : category.constData());
        qt_message_output(message.type, context, message.text);
    }
    s_held.clear();
}

} // namespace kelvara::sim
