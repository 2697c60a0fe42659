#pragma once

#include "exam/CaseRecorder.h"
#include "exam/CaseResult.h"
#include "exam/ExamSettings.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace kelvara::sim {

class ScenarioRunner;
class SimulatedDevice;

// Where an exam run stands, as its caller shows it.
struct ExamProgress {
    enum class Phase { Waiting, Running, Finished };
    Phase phase = Phase::Waiting; // Waiting: for a client to register (wait mode)
    std::size_t total = 0; // cases chosen
    std::size_t done = 0; // cases with a verdict
    std::string current; // the case under way; empty between cases
};

// Runs an exam on a started device: the chosen cases one after the other on a thread of its own,
// each case's verdict told as it turns, cancellable, with the whole result at its end. The one
// way to run an exam: the headless program, the control API and the window call it.
//
// Thread contract: made and destroyed on the device's thread, which must turn its event loop while
// the exam runs (the scenario runner and the device's hand-overs need it). start(), cancel(),
// progress(), result() and isRunning() from any thread; the observers are called on the exam's
// thread and must be quick (hand the news over to the caller's thread).
class ExamRunner : public QObject
{
public:
    ExamRunner(SimulatedDevice &device, ExamSettings settings, std::vector<ExamCase> cases);
    ~ExamRunner() override;

    ExamRunner(const ExamRunner &) = delete;
    ExamRunner &operator=(const ExamRunner &) = delete;

    // Called after each case with its result.
    void setCaseObserver(std::function<void(const CaseResult &)> observer);
    // Called once when the run ends (every case done, cancelled, or it could not run).
    void setFinishedObserver(std::function<void()> observer);

    // Starts the run; does nothing when it runs already or ran.
    void start();
    // Ends the run soon: the case under way ends as cancelled (an error, never a fail), the rest
    // do not run.
    void cancel();
    bool isRunning() const;
    ExamProgress progress() const;
    // The result so far; whole once the run finished.
    ExamResult result() const;

private:
    void runAll();

    SimulatedDevice &m_device;
    const ExamSettings m_settings;
    const std::vector<ExamCase> m_cases;
    std::unique_ptr<ScenarioRunner> m_scenarios;
    CaseRecorder m_recorder;
    int m_listener = 0;
    QThread *m_thread = nullptr;
    std::atomic<bool> m_cancelled = false;
    std::atomic<bool> m_running = false;
    std::function<void(const CaseResult &)> m_caseObserver;
    std::function<void()> m_finishedObserver;

    mutable std::mutex m_mutex; // guards the two below
    ExamProgress m_progress;
    ExamResult m_result;
};

} // namespace kelvara::sim
