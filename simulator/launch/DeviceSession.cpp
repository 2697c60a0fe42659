/*
 * Runs one simulated device from a prepared launch, from its build-up to its teardown. The
 * constructor makes the device, loads its patients and fault rules, attaches a journal printer
 * when a log stream is given, and makes the scenario runner. startControl and startDevice then
 * bring up the control API and the device, and finish() stops everything before writing the
 * conformance report and choosing the exit code. The printer's fault callback sets m_logLost,
 * which writeReport reads to turn a clean exit into kExitOutputLost.
 */
#include "launch/DeviceSession.h"

#include "common/JsonWriter.h"
#include "control/ControlServer.h"
#include "device/LogText.h"
#include "device/SimulatedDevice.h"
#include "launch/JournalPrinter.h"
#include "scenario/ScenarioRunner.h"

#include <string>

namespace kelvara::sim {

// The options are copied into the const member, while the report file and the scenario are moved
// out of `launch`, which no longer holds them afterwards.
DeviceSession::DeviceSession(PreparedLaunch &launch, std::FILE *logStream)
    : m_options(launch.options)
    , m_device(std::make_unique<SimulatedDevice>(launch.options.device))
    , m_reportFile(std::move(launch.reportFile))
    , m_scenario(std::move(launch.scenario))
{
    m_device->loadPatients(launch.patients);
    m_device->loadFaults(launch.faults);
    if (logStream != nullptr) {
        // The destination's name for the printer is the escaped log file path when one was given,
        // else "standard output".
        const std::string name
            = m_options.logFile ? escapedLogText(*m_options.logFile) : std::string("standard output");
        m_printer
            = std::make_unique<JournalPrinter>(m_device->journal(), logStream, name, [this](const std::string &fault) {
                  // The status first: whoever reads the line finds the fault there too.
                  m_logLost = true;
                  m_device->setLogWriteError(fault);
                  std::fprintf(stderr,
                      "KelvaraSimulator: %s; from here on the log is kept in memory only, and the run will end with "
                      "code %d\n",
                      fault.c_str(), kExitOutputLost);
                  std::fflush(stderr);
              });
    }
    m_scenarios = std::make_unique<ScenarioRunner>(*m_device, m_options.device.faultRandomStart);
}

DeviceSession::~DeviceSession()
{
    stop();
}

void DeviceSession::startControl()
{
    if (!m_options.controlPort) {
        return;
    }
    // The server keeps a pointer to the scenario runner, so stop() must reset m_control before
    // m_scenarios.
    m_control = std::make_unique<ControlServer>(*m_device, m_options.controlToken, m_scenarios.get());
    m_control->start(*m_options.controlPort, m_options.controlAddress);
}

std::optional<std::uint16_t> DeviceSession::controlPort() const
{
    // Gives nullopt when no control port was asked for, or once stop() has reset the server.
    return m_control ? std::optional(m_control->port()) : std::nullopt;
}

void DeviceSession::startDevice()
{
    if (m_options.start) {
        m_device->start();
        if (m_options.state) {
            m_device->setState(*m_options.state);
        }
    }
    if (m_scenario) {
        // The scenario is moved into the runner, and the reset below empties the moved-from
        // optional so that a second call does not run it again.
        m_scenarios->run(std::move(*m_scenario), m_options.speed, m_options.waitForClient);
        m_scenario.reset();
    }
}

void DeviceSession::stop()
{
    m_control.reset();
    m_scenarios.reset();
    // m_device itself is never reset, so device() and its conformance monitor stay usable after
    // stop(), which writeReport relies on.
    m_device->stop();
    m_printer.reset();
}

int DeviceSession::finish()
{
    stop();
    return writeReport();
}

int DeviceSession::writeReport()
{
    ConformanceMonitor &report = m_device->conformance();
    int exitCode = m_logLost ? kExitOutputLost : kExitOk;
    if (m_reportFile) {
        // Releasing the file hands it over, so this function closes it exactly once and a later
        // call writes nothing.
        std::FILE *file = m_reportFile.release();
        // The report, and what each client and the device said to each other on the wire.
        JsonValue document = report.report();
        JsonValue transcripts = JsonValue::array();
        for (const WireTranscripts::Transcript &transcript : m_device->transcripts().all()) {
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
        // A short write is caught here even when fclose succeeds.
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (std::fclose(file) != 0 || !written) {
            std::fprintf(stderr, "KelvaraSimulator: %s: cannot be written\n", m_options.reportFile->c_str());
            exitCode = kExitOutputLost;
        }
    }
    // An error that a reset cleared still fails the run: the run judges every test, not only the last.
    const bool failing = m_options.strict
        && report.count(ConformanceMonitor::Severity::Error) + report.cleared(ConformanceMonitor::Severity::Error) > 0;
    if (m_options.reportFile || failing) {
        std::fputs(report.summary().c_str(), stderr);
    }
    // A strict failure outranks lost output, so kExitNotConforming wins when both apply.
    return failing ? kExitNotConforming : exitCode;
}

} // namespace kelvara::sim
