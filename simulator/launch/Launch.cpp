#include "launch/Launch.h"

#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "device/SimulatedDevice.h"
#include "faults/FaultRulesFile.h"
#include "launch/CommandLine.h"
#include "launch/JournalPrinter.h"
#include "launch/PatientsFile.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"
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

LaunchedDevice::LaunchedDevice(SimulatedDevice &device, PreparedLaunch &launch, std::FILE *logStream)
    : m_device(device)
    , m_options(launch.options)
    , m_reportFile(std::move(launch.reportFile))
    , m_scenario(std::move(launch.scenario))
{
    m_device.loadPatients(launch.patients);
    m_device.loadFaults(launch.faults);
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
        m_scenarios->run(std::move(*m_scenario), m_options.speed, m_options.waitForClient);
        m_scenario.reset();
    }
}

int LaunchedDevice::finishReport()
{
    ConformanceMonitor &report = m_device.conformance();
    int exitCode = kExitOk;
    if (m_reportFile) {
        std::FILE *file = m_reportFile.release();
        // The report, and what each client and the device said to each other on the wire.
        JsonValue document = report.report();
        JsonValue transcripts = JsonValue::array();
        for (const WireTranscripts::Transcript &transcript : m_device.transcripts().all()) {
            transcripts.append(transcriptJson(transcript));
        }
        document.add("transcripts", std::move(transcripts));
        // What resets cleared during the run, which --strict judges too.
        JsonValue cleared = JsonValue::object();
        cleared.add("errors", JsonValue::number(std::to_string(report.cleared(ConformanceMonitor::Severity::Error))))
            .add("warnings", JsonValue::number(std::to_string(report.cleared(ConformanceMonitor::Severity::Warning))))
            .add("hints", JsonValue::number(std::to_string(report.cleared(ConformanceMonitor::Severity::Hint))));
        document.add("cleared", std::move(cleared));
        const std::string text = toCompactText(document) + "\n";
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "KelvaraSimulator: %s: cannot be written\n", m_options.reportFile->c_str());
            exitCode = kExitCannotServe;
        }
    }
    // An error that a reset cleared still fails the run: the run judges every test, not only the last.
    const bool failing = m_options.strict
        && report.count(ConformanceMonitor::Severity::Error) + report.cleared(ConformanceMonitor::Severity::Error) > 0;
    if (m_options.reportFile || failing) {
        std::fputs(report.summary().c_str(), stderr);
    }
    return failing ? kExitNotConforming : exitCode;
}

} // namespace kelvara::sim
