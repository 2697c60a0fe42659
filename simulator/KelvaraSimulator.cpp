#include "common/widgets/ErrorBox.h"
#include "launch/CommandLine.h"
#include "launch/DisplayCheck.h"
#include "launch/HeadlessRunner.h"
#include "launch/Launch.h"
#include "launch/PlatformStartGuard.h"
#include "net/AllocatorArenas.h"
#include "net/DescriptorLimit.h"
#include "window/WindowRunner.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

// Ends the program before anything binds: help or version on standard output; a fault on standard
// error and, when the program would open its window and can, in the error box as well.
int finish(const PreparedLaunch &launch, int argc, char *argv[])
{
    const QByteArray text = launch.message.toLocal8Bit();
    if (*launch.exitCode == kExitOk) {
        std::fputs(text.constData(), stdout);
        return kExitOk;
    }
    std::fprintf(stderr, "%s\n", text.constData());
    if (!programArguments(argc, argv).contains(QStringLiteral("--headless")) && !missingDisplay()) {
        QApplication application(argc, argv);
        showErrorBox(nullptr, launch.message.toStdString());
    }
    return *launch.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
#ifndef _WIN32
    // A log pipe whose reader left fails its write, which the log writer says, instead of ending
    // the device without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    limitAllocatorArenas();
    // Before the servers are made: the TCP server sizes its connection limit from it.
    raiseDescriptorLimit();
    // The error box's caption. Set as the application's name, which the display name then reads too:
    // a display name of its own would be appended to the main window's caption on some platforms.
    QCoreApplication::setApplicationName(QStringLiteral("KelvaraSimulator"));
    QCoreApplication::setApplicationVersion(programVersion());
    PreparedLaunch launch = prepareLaunch(programArguments(argc, argv));
    if (launch.exitCode) {
        return finish(launch, argc, argv);
    }
    if (launch.options.headless) {
        QCoreApplication application(argc, argv);
        return runHeadless(application, launch);
    }
    // Qt would abort with its platform's message and a core dump: say what happened and what to do.
    if (const std::optional<QString> reason = missingDisplay()) {
        std::fprintf(stderr, "%s\n", reason->toLocal8Bit().constData());
        return kExitNoDisplay;
    }
    // A display named but not answering: the same line, from Qt's failure.
    std::optional<PlatformStartGuard> guard(std::in_place);
    QApplication application(argc, argv);
    guard.reset();
    return runWindow(application, launch);
}
