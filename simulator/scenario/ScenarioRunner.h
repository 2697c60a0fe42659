#pragma once

#include "scenario/DeviceActions.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioEngine.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvara::sim {

class SimulatedDevice;

// Where a scenario run stands, for the control API and the window.
struct ScenarioStatus {
    enum class Phase { Idle, Running, Paused, Finished, Stopped };
    Phase phase = Phase::Idle;
    std::string name;
    double speed = 1.0;
    std::string lastStep; // the label of the step that ran last
    std::chrono::milliseconds elapsed{ 0 }; // scenario time
    std::optional<std::chrono::milliseconds> nextStepAt; // scenario time
    ScenarioEngine::Counts counts;
    // Running, held until a client registers (its time stands still meanwhile).
    bool waitingForClient = false;
};

const char *scenarioPhaseName(ScenarioStatus::Phase phase);

// The fastest a scenario runs: a week of scenario time in about six seconds.
inline constexpr double kMaxScenarioSpeed = 100000;

// One step as it ran: when it was due and when it ran, both in scenario time.
struct StepTimingRecord {
    std::string label;
    std::chrono::milliseconds scheduled{ 0 };
    std::chrono::milliseconds actual{ 0 };
};

// Runs a scenario on a device in real time, `speed` times faster: a timer on the device's thread
// wakes the engine when its next step is due, and the device's traffic events reach the engine's
// "on" steps there too. Starting, pausing and stopping log a line each.
//
// Thread contract: made and destroyed on the device's thread, which runs an event loop. run(),
// pause(), resume(), stop() and the observers' setters may be called from any thread; from another
// one they are handed over and the caller waits for them, at most kHandOverWait (a device thread
// that no longer turns its event loop does not hold the caller for ever). status() from any thread.
class ScenarioRunner : public QObject
{
public:
    // `randomStart`: where generated patients and their arrivals start (the program passes its
    // --random-start); none: somewhere new for every run.
    explicit ScenarioRunner(SimulatedDevice &device, std::optional<std::uint64_t> randomStart = std::nullopt);
    ~ScenarioRunner() override;

    ScenarioRunner(const ScenarioRunner &) = delete;
    ScenarioRunner &operator=(const ScenarioRunner &) = delete;

    // Starts `scenario` from its beginning at `speed` (more than 0); a scenario under way is
    // stopped first. With `waitForClient`, it holds before its first step as a "waitForClient" step
    // with that time-out does.
    void run(
        Scenario scenario, double speed = 1.0, std::optional<std::chrono::milliseconds> waitForClient = std::nullopt);
    void pause();
    void resume();
    // Ends the scenario under way; its steps to come do not run. Fault rules and states that it set
    // stay.
    void stop();

    ScenarioStatus status() const;

    // Called on the device's thread for every step as it runs (a benchmark's measure).
    void setStepObserver(std::function<void(const StepTimingRecord &)> observer);
    // Called on the device's thread whenever the status changes (a step ran, a phase began).
    void setStatusObserver(std::function<void(const ScenarioStatus &)> observer);

private:
    class Recording;

    // The longest a call from another thread waits for the device's thread.
    static constexpr std::chrono::seconds kHandOverWait{ 10 };

    // Runs `work` on the device's thread and waits for it, at most kHandOverWait.
    void onOwnThread(std::function<void()> work);
    std::chrono::milliseconds scenarioNow() const;
    void wake();
    void reschedule();
    void publish();
    void end(ScenarioStatus::Phase phase);
    // Holds the scenario until a client is registered, at most `timeout` of real time; goes on at
    // once when one is registered already. `step` is the step that holds it; none: its start.
    void beginWait(const ScenarioStep *step, std::chrono::milliseconds timeout);
    // Ends the wait, logging `why`, and lets the scenario go on.
    void endWait(const std::string &why);
    // What the log says before a wait's lines: "Scenario step 3" or "Scenario start".
    std::string waitPlace() const;

    SimulatedDevice &m_device;
    const std::optional<std::uint64_t> m_randomStart;
    DeviceActions m_deviceActions;
    std::unique_ptr<Recording> m_recording;
    std::unique_ptr<ScenarioEngine> m_engine;
    QTimer m_timer;
    int m_trafficListener = 0;

    // A hold until a client registers: its step (none: the scenario's start), when it began, and
    // its time-out's remaining real time while paused.
    struct Wait {
        const ScenarioStep *step = nullptr;
        std::chrono::milliseconds timeout{ 0 };
        std::chrono::steady_clock::time_point since;
        std::chrono::milliseconds remaining{ 0 };
    };
    std::optional<Wait> m_wait;
    QTimer m_waitTimer;

    double m_speed = 1.0;
    std::chrono::steady_clock::time_point m_realStart;
    std::chrono::milliseconds m_offset{ 0 }; // scenario time at m_realStart
    ScenarioStatus::Phase m_phase = ScenarioStatus::Phase::Idle;
    bool m_waitsForEvents = false; // the scenario has "on" steps
    // Running with "on" steps: the device's events are handed to this thread. Read on others.
    std::atomic<bool> m_forwardEvents = false;
    std::function<void(const StepTimingRecord &)> m_stepObserver;
    std::function<void(const ScenarioStatus &)> m_statusObserver;

    mutable std::mutex m_statusMutex;
    ScenarioStatus m_status;
    std::chrono::steady_clock::time_point m_publishedRealStart; // copies for status() on other threads
    std::chrono::milliseconds m_publishedOffset{ 0 };
};

} // namespace kelvara::sim
