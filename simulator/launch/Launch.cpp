#include "launch/Launch.h"

#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "device/SimulatedDevice.h"
#include "faults/FaultRulesFile.h"
#include "launch/CommandLine.h"
#include "launch/JournalPrinter.h"
#include "launch/OutputFile.h"
#include "launch/PatientsFile.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
#include "scenario/StockScenarios.h"

#include <QRegularExpression>

#include <cstdio>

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
            outputs.emplace_back(*path);
        }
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

LaunchedDevice::LaunchedDevice(SimulatedDevice &device, PreparedLaunch &launch, std::FILE *logStream)
    : m_device(device)
    , m_options(launch.options)
    , m_reportFile(std::move(launch.reportFile))
    , m_scenario(std::move(launch.scenario))
{
    m_device.loadPatients(launch.patients);
    m_device.faults().add(launch.faults);
    if (logStream != nullptr) {
        m_printer = std::make_unique<JournalPrinter>(m_device.journal(), logStream);
    }
    m_scenarios = std::make_unique<ScenarioRunner>(m_device, m_options.device.faultRandomStart);
}

LaunchedDevice::~LaunchedDevice()
{
    m_control.reset();
    m_scenarios.reset();
    m_printer.reset();
}

void LaunchedDevice::startControl()
{
    if (!m_options.controlPort) {
        return;
    }
    m_control = std::make_unique<ControlServer>(m_device, m_options.controlToken, m_scenarios.get());
    m_control->start(*m_options.controlPort, m_options.controlAddress);
}

void LaunchedDevice::stopControl()
{
    m_control.reset();
}

std::optional<std::uint16_t> LaunchedDevice::controlPort() const
{
    return m_control ? std::optional(m_control->port()) : std::nullopt;
}

void LaunchedDevice::startDevice()
{
    if (m_options.start) {
        m_device.start();
        if (m_options.state) {
            m_device.setState(*m_options.state);
        }
    }
    if (m_scenario) {
        m_scenarios->run(std::move(*m_scenario), m_options.speed);
        m_scenario.reset();
    }
}

int LaunchedDevice::finishReport()
{
    ConformanceMonitor &report = m_device.conformance();
    int exitCode = kExitOk;
    if (m_reportFile) {
        std::FILE *file = m_reportFile.release();
        const std::string text = toCompactText(report.report()) + "\n";
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "KelvaraSimulator: %s: cannot be written\n", m_options.reportFile->c_str());
            exitCode = kExitCannotServe;
        }
    }
    const bool failing = m_options.strict && report.count(ConformanceMonitor::Severity::Error) > 0;
    if (m_options.reportFile || failing) {
        std::fputs(report.summary().c_str(), stderr);
    }
    return failing ? kExitNotConforming : exitCode;
}

} // namespace kelvara::sim
