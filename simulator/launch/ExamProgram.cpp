/*
 * Runs the client exam without a window. It selects cases from the stock catalogue, then either
 * lists them or starts the device session and drives an ExamRunner inside the Qt event loop until
 * the runner's finished observer quits the loop. Standard output carries the ports, one verdict
 * line per case and the summary, while faults go to standard error. Once the loop returns, the
 * runner's result gives the exit code and, when asked for, the JSON report.
 */
#include "launch/ExamProgram.h"

#include "common/JsonWriter.h"
#include "device/SimulatedDevice.h"
#include "exam/CaseCatalogue.h"
#include "exam/ExamReport.h"
#include "exam/ExamRunner.h"
#include "launch/DeviceSession.h"
#include "launch/StopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <cstdio>
#include <fstream>
#include <string>

namespace kelvara::sim {

namespace {

void printExamLine(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void printExamError(const std::string &line)
{
    std::fputs(("KelvaraSimulator: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

int listCases(const std::vector<ExamCase> &cases)
{
    for (const ExamCase &examCase : cases) {
        std::string profiles;
        for (const std::string &profile : examCase.profiles) {
            profiles += (profiles.empty() ? "" : ",") + profile;
        }
        printExamLine(examCase.id + "  [" + caseLevelName(examCase.level) + "; " + profiles + "]  " + examCase.title);
    }
    printExamLine(std::to_string(cases.size()) + " cases");
    return kExitOk;
}

} // namespace

int runExamProgram(QCoreApplication &application, PreparedLaunch &launch)
{
    const ExamLaunch &exam = *launch.options.exam;
    // The profile "all" is passed as an empty profile; any other profile name is passed as it
    // stands.
    const std::vector<ExamCase> cases = selectExamCases(
        stockExamCases(), exam.profile == "all" ? std::string() : exam.profile, exam.cases, exam.skip);
    // Listing comes before the empty check, so a selection that chooses nothing is listed as "0
    // cases" and ends with kExitOk, not kExitUsage.
    if (exam.list) {
        return listCases(cases);
    }
    if (cases.empty()) {
        printExamError("the exam's options choose no case (see --exam-list)");
        return kExitUsage;
    }
    // reportPath stays empty without --exam-report, and the report is then skipped after the run.
    std::string reportPath;
    if (exam.reportDir) {
        // The folder is made before the device starts, so a folder that cannot be made fails the
        // launch before any port is bound.
        if (!QDir().mkpath(QString::fromStdString(*exam.reportDir))) {
            printExamError("--exam-report: the folder " + *exam.reportDir + " cannot be made");
            return kExitUsage;
        }
        reportPath = *exam.reportDir + "/exam.json";
    }

    // The device's log goes to the --log file only: standard output is the exam's.
    DeviceSession session(launch, launch.logFile ? launch.logFile.get() : nullptr);
    SimulatedDevice &device = session.device();
    try {
        session.startControl();
        if (const auto port = session.controlPort()) {
            printExamLine("Control port: " + std::to_string(*port));
        }
        session.startDevice();
    } catch (const std::exception &error) {
        printExamError(error.what());
        // This tells the program to discard the output files that the launch made.
        launch.failedToServe = true;
        return kExitCannotServe;
    }
    printExamLine("TCP port: " + std::to_string(device.tcpPort()));
    printExamLine("UDP port: " + std::to_string(device.udpPort()));

    ExamSettings settings;
    settings.profile = exam.profile;
    // With --exam-client the runner launches that command itself; without it the runner waits for
    // a client to attach.
    settings.mode = exam.client ? AttachMode::Launch : AttachMode::Wait;
    settings.clientCommand = exam.client.value_or(std::string());
    if (exam.wait) {
        settings.waitTimeout = *exam.wait;
    }
    settings.patience = exam.patience;
    settings.speed = launch.options.speed;
    settings.strict = launch.options.strict;
    // Without a fault random start, the run starts from 1.
    settings.randomStart = launch.options.device.faultRandomStart.value_or(1);
    ExamRunner runner(device, settings, cases);
    runner.setCaseObserver(
        [strict = settings.strict](const CaseResult &result) { printExamLine(caseSummaryLine(result, strict)); });
    // Quit is queued rather than called, so the event loop that exec() runs handles it after the
    // observer has returned.
    runner.setFinishedObserver([&application] {
        QMetaObject::invokeMethod(
            &application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // A stop signal cancels the runner rather than quitting the loop directly, so the runner's
    // result is still read and reported below.
    StopSignals stopSignals([&runner] { runner.cancel(); });
    printExamLine("Exam " + exam.profile + ": " + std::to_string(cases.size()) + " cases"
        + (settings.mode == AttachMode::Wait ? ", waiting for a client to register" : ""));
    runner.start();
    QCoreApplication::exec();

    const ExamResult result = runner.result();
    int exitCode = examExitCode(result);
    if (!reportPath.empty()) {
        std::ofstream file(reportPath, std::ios::binary | std::ios::trunc);
        file << toCompactText(examReportJson(result)) << "\n";
        file.close();
        if (!file) {
            printExamError("the exam's report could not be written to " + reportPath);
            // A lost report turns only a passed exam into a fault. For example, a passed exam
            // whose report cannot be written exits with kExitOutputLost, while a failed exam keeps
            // its own code.
            exitCode = exitCode == kExamExitPassed ? kExitOutputLost : exitCode;
        }
    }
    std::fputs(examSummaryText(result).c_str(), stdout);
    std::fflush(stdout);
    // The session stops only after the summary has been printed.
    session.stop();
    return exitCode;
}

} // namespace kelvara::sim
