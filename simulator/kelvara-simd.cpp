#include "launch/HeadlessRunner.h"
#include "launch/ProgramStart.h"

#include <QCoreApplication>

using namespace kelvara::sim;

// The simulated device without a window, for servers, containers and CI: every option as
// `KelvaraSimulator --headless` takes it (--headless itself is taken and changes nothing), linked
// with Qt's core alone.
int main(int argc, char *argv[])
{
    PreparedLaunch launch = startProgram(argc, argv);
    if (launch.exitCode) {
        return printLaunchEnd(launch);
    }
    QCoreApplication application(argc, argv);
    return runGuarded(launch, [&] { return runHeadless(application, launch); });
}
