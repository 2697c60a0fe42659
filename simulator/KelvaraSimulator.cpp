#include "WindowRunner.h"
#include "common/widgets/ErrorBox.h"
#include "launch/CommandLine.h"
#include "launch/DisplayCheck.h"
#include "launch/HeadlessRunner.h"
#include "launch/PlatformStartGuard.h"
#include "launch/ProgramStart.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

using namespace kelvara;
using namespace kelvara::sim;

// The simulator with its window; with --headless the same run as kelvara-simd's.
int main(int argc, char *argv[])
{
    PreparedLaunch launch = startProgram(argc, argv);
    if (launch.exitCode) {
        const int exitCode = printLaunchEnd(launch);
        // A fault is shown in the error box as well when the program would open its window and can.
        if (exitCode != kExitOk && !programArguments(argc, argv).contains(QStringLiteral("--headless"))
            && !missingDisplay()) {
            QApplication application(argc, argv);
            showErrorBox(nullptr, launch.message.toStdString());
        }
        return exitCode;
    }
    if (launch.options.headless) {
        QCoreApplication application(argc, argv);
        return runGuarded(launch, [&] { return runHeadless(application, launch); });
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
    return runGuarded(launch, [&] { return runWindow(application, launch); });
}
