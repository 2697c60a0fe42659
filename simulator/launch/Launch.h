#pragma once

#include "faults/FaultRule.h"
#include "launch/LaunchOptions.h"
#include "patients/Pacient.h"
#include "scenario/Scenario.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

class ControlServer;
class JournalPrinter;
class ScenarioRunner;
class SimulatedDevice;

// The exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotServe = 1; // a port that cannot be bound
inline constexpr int kExitNoDisplay = 1; // a window asked for where no display can be opened
inline constexpr int kExitUsage = 2; // wrong options or values, a file that cannot be used
inline constexpr int kExitNotConforming = 3; // --strict, and the conformance report holds an error

// The command line read and its files checked, before anything binds.
struct PreparedLaunch {
    // Set when the program ends here: with kExitOk after help or version (`message` for standard
    // output), with kExitUsage after a fault (`message`, one line, for standard error).
    std::optional<int> exitCode;
    QString message;
    LaunchOptions options;
    std::vector<TPacient> patients;
    std::vector<FaultRule> faults;
    std::optional<Scenario> scenario;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile{ nullptr, &std::fclose };
    // Opened at launch, so that a report that could not be written fails the launch, not the end of
    // the run; written when the run ends.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> reportFile{ nullptr, &std::fclose };
    // The output files that the launch made (those that did not exist before it), for
    // discardCreatedFiles().
    std::vector<std::string> createdFiles;
    // Set by the run when the launch failed after all (a port that cannot be bound): the program then
    // discards the files that the launch made.
    bool failedToServe = false;
};

// Reads the command line and every file it names. Nothing is made unless all of it can be used: the
// log and report files are opened last, and a fault leaves none of them behind (and an existing one
// as it was).
PreparedLaunch prepareLaunch(const QStringList &arguments);

// A launch that fails after it was prepared (a port that cannot be bound) leaves nothing behind:
// closes the output files and removes those that the launch made. Called once the run is over and
// its streams are closed.
void discardCreatedFiles(PreparedLaunch &launch);

// What the options add around a device, in either mode: the loaded patients, the log written to a
// stream, the control API. Destroying it stops the control API first, then the log writer (which
// writes every entry made until then).
class LaunchedDevice
{
public:
    // Loads the patients, takes the report file over and starts the log writer (to `logStream` when
    // not null); nothing binds.
    LaunchedDevice(SimulatedDevice &device, PreparedLaunch &launch, std::FILE *logStream);
    ~LaunchedDevice();

    LaunchedDevice(const LaunchedDevice &) = delete;
    LaunchedDevice &operator=(const LaunchedDevice &) = delete;

    // Serves the control API when asked to; raises std::runtime_error when its port cannot be bound.
    void startControl();
    // The control API's port, when it serves.
    std::optional<std::uint16_t> controlPort() const;
    // Stops the control API: its socket closes and its requests under way end.
    void stopControl();

    // Starts the device when asked to (raising what the start raises), then sets the state asked
    // for, then runs the scenario asked for.
    void startDevice();

    // The device's scenario runner, which the control API and the window's scenario panel share.
    ScenarioRunner &scenarios() { return *m_scenarios; }

    // The end of the run: writes the conformance report when asked to, with its summary on standard
    // error, and gives the exit code that the report calls for (kExitNotConforming with --strict and
    // an error, otherwise kExitOk). A report file that cannot be written is said on standard error
    // and ends the run with kExitCannotServe.
    int finishReport();

private:
    SimulatedDevice &m_device;
    const LaunchOptions m_options;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> m_reportFile;
    std::optional<Scenario> m_scenario;
    std::unique_ptr<JournalPrinter> m_printer;
    std::unique_ptr<ScenarioRunner> m_scenarios;
    std::unique_ptr<ControlServer> m_control;
};

} // namespace kelvara::sim
