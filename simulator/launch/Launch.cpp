#include "launch/Launch.h"

#include "device/LogText.h"
#include "faults/FaultRulesFile.h"
#include "launch/CommandLine.h"
#include "launch/OutputFile.h"
#include "launch/PatientsFile.h"
#include "scenario/ScenarioFile.h"
#include "scenario/StockScenarios.h"

#include <QRegularExpression>

#include <cstdio>
#include <filesystem>

namespace kelvara::sim {

namespace {

// Whether `a` and `b` name one file that writing both would overwrite: the same path, a link to the
// other, or one file under two names; a device (/dev/null, a terminal) is not such a file.
bool oneFile(const std::string &a, const std::string &b)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_character_file(a, error)) {
        return false;
    }
    if (fs::equivalent(a, b, error)) {
        return true;
    }
    const fs::path first = fs::weakly_canonical(a, error);
    const fs::path second = error ? fs::path() : fs::weakly_canonical(b, error);
    return error ? a == b : first == second;
}

} // namespace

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
        // A file's name may hold line breaks too; the fault stays one line, as the log writes it.
        launch.message = QStringLiteral("KelvaraSimulator: ") + QString::fromStdString(escapedLogText(message));
    };
    // Every file is read and checked before anything is made. A loader names the file and the place
    // of a fault in its own error; anything else it raises is named here with the file.
    const auto load = [&](const std::optional<std::string> &file, auto &&read) -> bool {
        if (!file) {
            return true;
        }
        try {
            read(*file);
            return true;
        } catch (const PatientsFileError &error) {
            fail(error.what());
        } catch (const FaultRuleError &error) {
            fail(error.what());
        } catch (const ScenarioError &error) {
            fail(error.what());
        } catch (const std::exception &error) {
            fail(*file + ": " + error.what());
        }
        return false;
    };
    const bool loaded = load(launch.options.patientsFile, [&](const std::string &file) {
        launch.patients = loadPatientsFile(file);
    }) && load(launch.options.faultsFile, [&](const std::string &file) {
        // Their ids are unique (the file's reader sees to it), so the empty plan at launch takes them.
        launch.faults = loadFaultRulesFile(file);
    }) && load(launch.options.scenario, [&](const std::string &name) { launch.scenario = loadScenario(name); });
    if (!loaded) {
        return launch;
    }
    // The files that the run writes come last, all or none, so that a launch that fails makes nothing.
    std::vector<OutputFile> outputs;
    for (const auto &path : { launch.options.logFile, launch.options.reportFile }) {
        if (path) {
            outputs.emplace_back(*path, path == launch.options.logFile ? "--log" : "--report");
        }
    }
    if (launch.options.logFile && launch.options.reportFile
        && oneFile(*launch.options.logFile, *launch.options.reportFile)) {
        fail("--log and --report name one file (" + *launch.options.reportFile
            + "): the report would overwrite the log");
        return launch;
    }
    if (const std::optional<std::string> fault = openOutputFiles(outputs)) {
        fail(*fault);
        return launch;
    }
    std::size_t next = 0;
    if (launch.options.logFile) {
        launch.logFile.reset(outputs[next++].release());
    }
    if (launch.options.reportFile) {
        launch.reportFile.reset(outputs[next++].release());
    }
    for (const OutputFile &output : outputs) {
        if (output.created()) {
            launch.createdFiles.push_back(output.path());
        }
    }
    return launch;
}

void discardCreatedFiles(PreparedLaunch &launch)
{
    launch.logFile.reset();
    launch.reportFile.reset();
    for (const std::string &path : launch.createdFiles) {
        std::remove(path.c_str());
    }
    launch.createdFiles.clear();
}

} // namespace kelvara::sim
