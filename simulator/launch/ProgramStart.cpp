#include "launch/ProgramStart.h"

#include "launch/CommandLine.h"
#include "net/AllocatorArenas.h"
#include "net/DescriptorLimit.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace kelvara::sim {

PreparedLaunch startProgram(int argc, char *argv[])
{
#ifndef _WIN32
    // A log pipe whose reader left fails its write, which the log writer says, instead of ending
    // the device without a word.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    limitAllocatorArenas();
    raiseDescriptorLimit();
    // Set as the application's name, which the display name then reads too: a display name of its
    // own would be appended to the main window's caption on some platforms.
    QCoreApplication::setApplicationName(QStringLiteral("KelvaraSimulator"));
    QCoreApplication::setApplicationVersion(programVersion());
    return prepareLaunch(programArguments(argc, argv));
}

int printLaunchEnd(const PreparedLaunch &launch)
{
    const QByteArray text = launch.message.toLocal8Bit();
    if (*launch.exitCode == kExitOk) {
        std::fputs(text.constData(), stdout);
    } else {
        std::fprintf(stderr, "%s\n", text.constData());
    }
    return *launch.exitCode;
}

} // namespace kelvara::sim
