#include "launch/HeadlessRunner.h"

#include "device/SimulatedDevice.h"
#include "launch/StopSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace kelvara::sim {

namespace {

void printLine(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printError(const std::string &line)
{
    std::fputs(("KelvaraSimulator: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

} // namespace

int runHeadless(QCoreApplication &application, PreparedLaunch &launch)
{
    SimulatedDevice device(launch.options.device);
    const int listener = device.addListener([&device](SimulatedDevice::Change change) {
        if (change != SimulatedDevice::Change::Started) {
            return;
        }
        const DeviceStatus status = device.status();
        if (status.serving) {
            printLine("TCP port: " + std::to_string(status.tcpPort));
            printLine("UDP port: " + std::to_string(status.udpPort));
        }
    });
    int exitCode = kExitOk;
    {
        LaunchedDevice launched(device, launch, launch.logFile ? launch.logFile.get() : stdout);
        try {
            launched.startControl();
            if (const auto port = launched.controlPort()) {
                printLine("Control port: " + std::to_string(*port));
            }
            launched.startDevice();
        } catch (const std::exception &error) {
            printError(error.what());
            exitCode = kExitCannotServe;
        }
        if (exitCode == kExitOk) {
            StopSignals stopSignals([&application] { application.quit(); });
            QCoreApplication::exec();
        }
        // The control API goes first, so that nothing starts the device again, then the servers;
        // the log writer last, so that the lines of the stop are written too.
        launched.stopControl();
        device.removeListener(listener);
        device.stop();
        if (exitCode == kExitOk) {
            exitCode = launched.finish();
        }
    }
    return exitCode;
}

} // namespace kelvara::sim
