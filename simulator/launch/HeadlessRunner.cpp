#include "launch/HeadlessRunner.h"

#include "device/SimulatedDevice.h"
#include "launch/DeviceSession.h"
#include "launch/ExamProgram.h"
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
    if (launch.options.exam) {
        return runExamProgram(application, launch);
    }
    DeviceSession session(launch, launch.logFile ? launch.logFile.get() : stdout);
    SimulatedDevice &device = session.device();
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
    // Before the first port line: a script that stops the run as soon as it has read one must find
    // the signal taken, not the process ended by it. A signal that comes before the event loop runs
    // waits in the watcher's pipe until it does.
    StopSignals stopSignals([&application] { application.quit(); });
    int exitCode = kExitOk;
    try {
        session.startControl();
        if (const auto port = session.controlPort()) {
            printLine("Control port: " + std::to_string(*port));
        }
        session.startDevice();
    } catch (const std::exception &error) {
        printError(error.what());
        exitCode = kExitCannotServe;
        launch.failedToServe = true;
    }
    if (exitCode == kExitOk) {
        QCoreApplication::exec();
    }
    device.removeListener(listener);
    // A run that could not serve ends without the report; the session stops what started.
    return exitCode == kExitOk ? session.finish() : exitCode;
}

} // namespace kelvara::sim
