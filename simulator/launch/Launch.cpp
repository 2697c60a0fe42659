#include "launch/Launch.h"

#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "device/LogText.h"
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
#include <filesystem>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

// fopen(path, "w"), which on a named pipe that no program reads waits until one does: then says so
// on standard error first, so that a launch never waits without a word.
std::FILE *openForWriting(const std::string &path, const char *option)
{
#ifndef _WIN32
    std::error_code error;
    if (std::filesystem::is_fifo(path, error)) {
        const int pipe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe >= 0) {
            ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) & ~O_NONBLOCK);
            std::FILE *file = ::fdopen(pipe, "w");
            if (file == nullptr) {
                ::close(pipe);
            }
            return file;
        }
        if (errno == ENXIO) {
            std::fprintf(stderr, "KelvaraSimulator: %s: waiting for a program to read this pipe (%s)\n",
                escapedLogText(path).c_str(), option);
            std::fflush(stderr);
        }
    }
#else
    (void)option;
#endif
    return std::fopen(path.c_str(), "w");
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
    if (launch.options.logFile && launch.options.reportFile
        && oneFile(*launch.options.logFile, *launch.options.reportFile)) {
        return fail("--log and --report name one file (" + *launch.options.reportFile
            + "): the report would overwrite the log");
    }
    if (launch.options.logFile) {
        launch.logFile.reset(openForWriting(*launch.options.logFile, "--log"));
        if (!launch.logFile) {
            return fail(*launch.options.logFile + ": cannot be written: " + std::strerror(errno));
        }
    }
    if (launch.options.reportFile) {
        launch.reportFile.reset(openForWriting(*launch.options.reportFile, "--report"));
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
    m_device.faults().add(launch.faults);
    if (logStream != nullptr) {
        const std::string name
            = m_options.logFile ? escapedLogText(*m_options.logFile) : std::string("standard output");
        m_printer
            = std::make_unique<JournalPrinter>(m_device.journal(), logStream, name, [this](const std::string &fault) {
                  // The status first: whoever reads the line finds the fault there too.
                  m_logLost = true;
                  m_device.setLogWriteError(fault);
                  std::fprintf(stderr,
                      "KelvaraSimulator: %s; from here on the log is kept in memory only, and the run will end "
                      "with code %d\n",
                      fault.c_str(), kExitOutputLost);
                  std::fflush(stderr);
              });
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

int LaunchedDevice::finish()
{
    m_printer.reset();
    ConformanceMonitor &report = m_device.conformance();
    int exitCode = m_logLost ? kExitOutputLost : kExitOk;
    if (m_reportFile) {
        std::FILE *file = m_reportFile.release();
        const std::string text = toCompactText(report.report()) + "\n";
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "KelvaraSimulator: %s: cannot be written\n", m_options.reportFile->c_str());
            exitCode = kExitOutputLost;
        }
    }
    const bool failing = m_options.strict && report.count(ConformanceMonitor::Severity::Error) > 0;
    if (m_options.reportFile || failing) {
        std::fputs(report.summary().c_str(), stderr);
    }
    return failing ? kExitNotConforming : exitCode;
}

} // namespace kelvara::sim
