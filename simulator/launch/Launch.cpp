#include "launch/Launch.h"

#include "faults/FaultRulesFile.h"
#include "launch/CommandLine.h"
#include "launch/PatientsFile.h"
#include "scenario/ScenarioFile.h"
#include "scenario/StockScenarios.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>

namespace kelvara::sim {

PreparedLaunch prepareLaunch(const QStringList &arguments)
{
    PreparedLaunch launch;
    const CommandLine line = parseCommandLine(arguments);
    switch (line.action) {
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        launch.exitCode = kExitOk;
        launch.message = line.text;
        return launch;
    case CommandLine::Action::Fail:
        launch.exitCode = kExitUsage;
        // A value from the command line may hold line breaks; the fault is printed as one line.
        launch.message
            = QString(line.text).replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")), QStringLiteral(" "));
        return launch;
    case CommandLine::Action::Run:
        break;
    }
    launch.options = line.options;
    const auto fail = [&](const std::string &message) {
        launch.exitCode = kExitUsage;
        launch.message = QStringLiteral("KelvaraSimulator: ") + QString::fromStdString(message);
        return std::move(launch);
    };
    if (launch.options.patientsFile) {
        try {
            launch.patients = loadPatientsFile(*launch.options.patientsFile);
        } catch (const PatientsFileError &error) {
            return fail(error.what());
        }
    }
    if (launch.options.faultsFile) {
        try {
            launch.faults = loadFaultRulesFile(*launch.options.faultsFile);
        } catch (const FaultRuleError &error) {
            return fail(error.what());
        }
    }
    if (launch.options.scenario) {
        try {
            launch.scenario = loadScenario(*launch.options.scenario);
        } catch (const ScenarioError &error) {
            return fail(error.what());
        }
    }
    if (launch.options.logFile) {
        launch.logFile.reset(std::fopen(launch.options.logFile->c_str(), "w"));
        if (!launch.logFile) {
            return fail(*launch.options.logFile + ": cannot be written: " + std::strerror(errno));
        }
    }
    if (launch.options.reportFile) {
        launch.reportFile.reset(std::fopen(launch.options.reportFile->c_str(), "w"));
        if (!launch.reportFile) {
            return fail(*launch.options.reportFile + ": cannot be written: " + std::strerror(errno));
        }
    }
    return launch;
}

} // namespace kelvara::sim
