/*
 * Runs a list of exam cases one after another on a thread of its own, against a simulated device,
 * and collects each CaseResult into one ExamResult. The constructor feeds the scenario runner's
 * step and status reports and the device's patient-list changes into m_recorder, which each
 * CaseRun is handed. start launches runAll once. progress and result copy their state under
 * m_mutex, so another thread can poll them while the exam runs. cancel only sets a flag that
 * runAll checks and each CaseRun is given. Both observers are called on the exam's thread, not the
 * caller's.
 */
#include "exam/ExamRunner.h"

#include "device/SimulatedDevice.h"
#include "exam/CaseRun.h"
#include "scenario/ScenarioRunner.h"

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// How often a waiting exam looks for the client's registration.
constexpr Ms kRegistrationPoll{ 10 };

} // namespace

ExamRunner::ExamRunner(SimulatedDevice &device, ExamSettings settings, std::vector<ExamCase> cases)
    : m_device(device)
    , m_settings(std::move(settings))
    , m_cases(std::move(cases))
    , m_scenarios(std::make_unique<ScenarioRunner>(device, m_settings.randomStart))
{
    // These callbacks capture this, so they are only valid while the runner lives; the destructor
    // stops the scenarios and removes the device listener for that reason.
    m_scenarios->setStepObserver([this](const StepTimingRecord &record) { m_recorder.stepRan(record.label); });
    m_scenarios->setStatusObserver([this](const ScenarioStatus &status) {
        if (status.phase == ScenarioStatus::Phase::Finished) {
            m_recorder.stepsEnded();
        }
    });
    m_listener = m_device.addListener([this](SimulatedDevice::Change change) {
        if (change == SimulatedDevice::Change::PatientAdded || change == SimulatedDevice::Change::Patients) {
            // The recorder is told whether any client was registered at the moment the list
            // changed.
            m_recorder.listChanged(!m_device.clients().empty());
        }
    });
    // The run's settings are copied into the result up front, so result() shows them even before
    // any case has run.
    m_progress.total = m_cases.size();
    m_result.profile = m_settings.profile;
    m_result.mode = m_settings.mode;
    m_result.clientCommand = m_settings.clientCommand;
    m_result.strict = m_settings.strict;
    m_result.patience = m_settings.patience;
    m_result.speed = m_settings.speed;
}

ExamRunner::~ExamRunner()
{
    // Cancelling first lets the waiting loop, or the case in progress, stop early, so the wait
    // below can end.
    cancel();
    if (m_thread != nullptr) {
        // The exam's thread may be waiting for this one (a reset, a scenario's start): keep turning
        // its events until it ended.
        while (!m_thread->wait(static_cast<unsigned long>(kRegistrationPoll.count()))) {
            QCoreApplication::processEvents();
        }
        delete m_thread;
    }
    // The scenarios stop and the listener goes only after the exam's thread has ended, so no case
    // still drives them.
    m_scenarios->stop();
    m_device.removeListener(m_listener);
}

void ExamRunner::setCaseObserver(std::function<void(const CaseResult &)> observer)
{
    m_caseObserver = std::move(observer);
}

void ExamRunner::setFinishedObserver(std::function<void()> observer)
{
    m_finishedObserver = std::move(observer);
}

void ExamRunner::start()
{
    // Once a thread exists, later calls do nothing, even after it has finished, so a runner runs
    // its exam only once.
    if (m_thread != nullptr) {
        return;
    }
    // Set before the thread starts, so isRunning is true as soon as start returns.
    m_running = true;
    m_thread = QThread::create([this] { runAll(); });
    m_thread->start();
}

void ExamRunner::cancel()
{
    m_cancelled = true;
}

bool ExamRunner::isRunning() const
{
    return m_running;
}

ExamProgress ExamRunner::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

ExamResult ExamRunner::result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

void ExamRunner::runAll()
{
    const auto started = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_mutex);
        m_result.startedMs
            = std::chrono::duration_cast<Ms>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    // Ends every path of the run. An empty couldNotRun means the exam ran. m_running is cleared
    // before the finished observer is called, so the observer sees isRunning as false.
    const auto finish = [&](std::string couldNotRun) {
        {
            std::lock_guard lock(m_mutex);
            m_result.duration = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - started);
            m_result.cancelled = m_cancelled;
            m_result.couldNotRun = std::move(couldNotRun);
            m_progress.phase = ExamProgress::Phase::Finished;
            m_progress.current.clear();
        }
        m_running = false;
        if (m_finishedObserver) {
            m_finishedObserver();
        }
    };
    // Launch mode skips this wait. The timeout message is in whole seconds: a 1500 ms timeout
    // reports "1 s".
    if (m_settings.mode == AttachMode::Wait) {
        // The client's registration is the sign that it is ready; no client is "could not judge".
        const auto deadline = std::chrono::steady_clock::now() + m_settings.waitTimeout;
        while (m_device.clients().empty()) {
            if (m_cancelled) {
                finish("the exam was cancelled while it waited for a client");
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                finish("no client registered within "
                    + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(m_settings.waitTimeout).count())
                    + " s");
                return;
            }
            std::this_thread::sleep_for(kRegistrationPoll);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_progress.phase = ExamProgress::Phase::Running;
    }
    for (const ExamCase &examCase : m_cases) {
        // Cancellation is checked between cases. The run then ends with cancelled set and an empty
        // couldNotRun.
        if (m_cancelled) {
            break;
        }
        {
            std::lock_guard lock(m_mutex);
            m_progress.current = examCase.id;
        }
        CaseResult result = CaseRun(examCase, m_device, *m_scenarios, m_recorder, m_settings, m_cancelled).run();
        {
            std::lock_guard lock(m_mutex);
            // The case is stored under the lock before the observer runs, so result() already
            // includes it when the observer is called.
            m_result.cases.push_back(result);
            ++m_progress.done;
        }
        if (m_caseObserver) {
            m_caseObserver(result);
        }
    }
    finish({});
}

} // namespace kelvara::sim
