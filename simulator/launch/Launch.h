#pragma once

#include "faults/FaultRule.h"
#include "launch/LaunchOptions.h"
#include "patients/Pacient.h"
#include "scenario/Scenario.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara::sim {

class ControlServer;
class JournalPrinter;
class ScenarioRunner;
class SimulatedDevice;

// The exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotServe = 1; // a port that cannot be bound
inline constexpr int kExitOutputLost = 1; // the log or the report could not be written (said on stderr)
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
};

PreparedLaunch prepareLaunch(const QStringList &arguments);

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

    // The end of the run: ends the log writer (every entry made until now written), writes the
    // conformance report when asked to, with its summary on standard error, and gives the exit code:
    // kExitNotConforming with --strict and an error; else kExitOutputLost when the log or the report
    // could not be written (each said on standard error); else kExitOk.
    int finish();

private:
    SimulatedDevice &m_device;
    const LaunchOptions m_options;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> m_reportFile;
    std::optional<Scenario> m_scenario;
    std::unique_ptr<JournalPrinter> m_printer;
    std::atomic<bool> m_logLost = false; // set on the log writer's thread
    std::unique_ptr<ScenarioRunner> m_scenarios;
    std::unique_ptr<ControlServer> m_control;
};

} // namespace kelvara::sim
