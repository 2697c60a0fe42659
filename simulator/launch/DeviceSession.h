#pragma once

#include "launch/Launch.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace kelvara::sim {

class ControlServer;
class JournalPrinter;
class ScenarioRunner;
class SimulatedDevice;

// The one owner of a running device, in either program: it makes the device from the launch's
// options, adds what they ask for (the loaded patients and fault rules, the log written to a stream,
// the scenario runner, the control API), starts it, and stops everything in one order. Whoever shows
// the device (the window, the headless run's port lines) takes it from here and must be done with it
// before the session ends.
//
// Thread contract: made, used and destroyed on the device's thread, which runs the event loop.
class DeviceSession
{
public:
    // Makes the device, loads the patients and fault rules, takes the report file over and starts the
    // log writer (to `logStream` when not null); nothing binds.
    DeviceSession(PreparedLaunch &launch, std::FILE *logStream);
    // Stops what still runs, as stop() does.
    ~DeviceSession();

    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    SimulatedDevice &device() { return *m_device; }
    // The device's scenario runner, which the control API and the window's scenario panel share.
    // Gone once the session stopped.
    ScenarioRunner &scenarios() { return *m_scenarios; }

    // Serves the control API when asked to; raises std::runtime_error when its port cannot be bound.
    void startControl();
    // The control API's port, while it serves.
    std::optional<std::uint16_t> controlPort() const;

    // Starts the device when asked to (raising what the start raises), then sets the state asked
    // for, then runs the scenario asked for.
    void startDevice();

    // Stops everything in one order: the control API first (its socket closes, its requests under way
    // end, so that nothing starts the device again), then the scenario runner, then the device's
    // servers (every connection closed, every thread joined), then the log writer, which writes every
    // entry made until then, those of the stop included. Later calls do nothing.
    void stop();

    // The end of a run that served: stop(), then the conformance report when asked to, with its
    // summary on standard error. Gives the exit code: kExitNotConforming with --strict and an error;
    // else kExitOutputLost when the log or the report could not be written (each said on standard
    // error); else kExitOk.
    int finish();

private:
    int writeReport();

    const LaunchOptions m_options;
    std::unique_ptr<SimulatedDevice> m_device;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> m_reportFile;
    std::optional<Scenario> m_scenario;
    std::unique_ptr<JournalPrinter> m_printer;
    std::atomic<bool> m_logLost = false; // set on the log writer's thread
    std::unique_ptr<ScenarioRunner> m_scenarios;
    std::unique_ptr<ControlServer> m_control;
};

} // namespace kelvara::sim
