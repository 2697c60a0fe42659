/*
 * Drives a ScenarioEngine in scaled real time on the device's thread. Scenario time is m_offset
 * plus the real time since m_realStart times m_speed, and it stands still while paused, ended or
 * waiting for a client. wake() advances the engine to that time, and reschedule() sets one
 * single-shot timer for the engine's next step; it also ends the run when the engine has finished.
 * Each change is published as a status copy under a mutex, so other threads can read it. Recording
 * sits between engine and device, so every step run reaches the step observer with its due and
 * actual times. A wait for a client turns on event forwarding from connection threads, then either
 * lets the engine go on or stops the run on time-out.
 */
#include "scenario/ScenarioRunner.h"

#include "device/SimulatedDevice.h"

#include <QString>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <random>

namespace kelvara::sim {

namespace {

using Ms = std::chrono::milliseconds;

// Gives six significant digits in the shortest form: a 300 ms time-out, 0.3 seconds, prints as
// "0.3 s", and 20 seconds as "20 s".
std::string secondsText(std::chrono::duration<double> seconds)
{
    return QString::number(seconds.count(), 'g', 6).toStdString() + " s";
}

// True when any step, at any depth, is an "on" step; it recurses into each step's own steps, so an
// "on" step inside a repeat counts too.
bool waitsForEvents(const std::vector<ScenarioStep> &steps)
{
    return std::any_of(steps.begin(), steps.end(),
        [](const ScenarioStep &step) { return step.timing == StepTiming::On || waitsForEvents(step.steps); });
}

} // namespace

const char *scenarioPhaseName(ScenarioStatus::Phase phase)
{
    switch (phase) {
    case ScenarioStatus::Phase::Idle:
        return "idle";
    case ScenarioStatus::Phase::Running:
        return "running";
    case ScenarioStatus::Phase::Paused:
        return "paused";
    case ScenarioStatus::Phase::Finished:
        return "finished";
    case ScenarioStatus::Phase::Stopped:
        return "stopped";
    }
    // A value outside the five phases gives an empty text.
    return "";
}

// Hands each run to the device and tells the observer when it was due and when it ran.
class ScenarioRunner::Recording : public ScenarioActions
{
public:
    explicit Recording(ScenarioRunner &runner)
        : m_runner(runner)
    {
    }
    void run(const StepRun &run) override
    {
        // The actual time is read before the device acts, so the time the device's work takes is
        // not part of it.
        const Ms actual = m_runner.scenarioNow();
        m_runner.m_deviceActions.run(run);
        if (m_runner.m_stepObserver) {
            m_runner.m_stepObserver({ run.label, run.scheduled, actual });
        }
    }
    // State and queues pass straight to the device's actions; only runs are recorded and reported.
    std::optional<OperatingState> state() override { return m_runner.m_deviceActions.state(); }
    std::vector<std::int32_t> queues() override { return m_runner.m_deviceActions.queues(); }

private:
    ScenarioRunner &m_runner;
};

ScenarioRunner::ScenarioRunner(SimulatedDevice &device, std::optional<std::uint64_t> randomStart)
    : m_device(device)
    , m_randomStart(randomStart)
    , m_deviceActions(device)
    , m_recording(std::make_unique<Recording>(*this))
{
    // Single shot because reschedule() starts it again for each next step; precise because at high
    // speeds a few milliseconds of real time are minutes of scenario time.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { wake(); });
    m_waitTimer.setSingleShot(true);
    QObject::connect(&m_waitTimer, &QTimer::timeout, this, [this] {
        // The check on m_wait means a time-out with no wait in force has no effect.
        if (m_wait) {
            m_device.LOG(waitPlace() + ": no client registered within " + secondsText(m_wait->timeout));
            end(ScenarioStatus::Phase::Stopped);
        }
    });
    // Events come from connection threads; they are queued to this object's thread, and those still
    // queued when it is destroyed are dropped with it.
    m_trafficListener = m_device.addTrafficListener([this](const TrafficEvent &event) {
        // Every request passes here: without a running scenario that waits for events it costs a load.
        if (!m_forwardEvents.load(std::memory_order_relaxed)) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, event] {
                // The phase is checked again on this thread, since it may have changed between the
                // event and its turn here.
                if (m_engine && m_phase == ScenarioStatus::Phase::Running) {
                    // A registration ends the wait before the engine sees the event, so the same
                    // registration can also match an "on" register step.
                    if (m_wait && event.kind == TrafficEvent::Kind::Registered) {
                        const auto waited = std::chrono::steady_clock::now() - m_wait->since;
                        endWait(
                            event.ip + ":" + std::to_string(event.port) + " registered after " + secondsText(waited));
                    }
                    m_engine->onEvent(event, scenarioNow());
                    // Rescheduled after every event, because a matched "on" step may make a step
                    // due sooner or finish the scenario.
                    reschedule();
                }
            },
            Qt::QueuedConnection);
    });
}

ScenarioRunner::~ScenarioRunner()
{
    // The listener's lambda captures this runner, so it must be removed before the runner goes.
    m_device.removeTrafficListener(m_trafficListener);
}

void ScenarioRunner::onOwnThread(std::function<void()> work)
{
    // On its own thread the work runs at once; queuing it and waiting would block the very event
    // loop that has to run it.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // The work owns what it uses, and the caller waits a bounded time: when the device's thread no
    // longer turns its event loop (the program ends), the work never runs and the caller goes on.
    auto done = std::make_shared<std::promise<void>>();
    // The promise is shared so the queued lambda can still set it after the caller has stopped
    // waiting and returned.
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        this,
        [work = std::move(work), done] {
            work();
            done->set_value();
        },
        Qt::QueuedConnection);
    // The result is not checked: after kHandOverWait the caller returns whether or not the work
    // ran.
    finished.wait_for(kHandOverWait);
}

Ms ScenarioRunner::scenarioNow() const
{
    // Paused, ended or waiting, time stands at m_offset, which pause(), end() and beginWait() set
    // before the change.
    if (m_phase != ScenarioStatus::Phase::Running || m_wait) {
        return m_offset;
    }
    const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_realStart);
    // Example: offset 2 min, speed 20000 and 6 ms of real time give 2 min plus 120000 ms, so 4
    // min. floor rounds down, so a fraction of a millisecond never counts as reached.
    return m_offset + Ms(static_cast<std::int64_t>(std::floor(real.count() * m_speed)));
}

void ScenarioRunner::run(Scenario given, double speed, std::optional<Ms> waitForClient)
{
    // The scenario is moved into a shared_ptr because std::function needs a copyable lambda; this
    // way it is moved, not copied.
    onOwnThread([this, shared = std::make_shared<Scenario>(std::move(given)), speed, waitForClient] {
        Scenario &scenario = *shared;
        // A run under way ends as Stopped first, logging its counts, before its engine is
        // replaced.
        if (m_engine && (m_phase == ScenarioStatus::Phase::Running || m_phase == ScenarioStatus::Phase::Paused)) {
            end(ScenarioStatus::Phase::Stopped);
        }
        // With no fixed random start, each run draws a new start from std::random_device.
        const std::uint64_t start = m_randomStart.value_or(std::random_device()());
        const std::string name = scenario.name;
        m_engine = std::make_unique<ScenarioEngine>(std::move(scenario), *m_recording, start);
        // A speed of 0 or below falls back to 1.
        m_speed = speed > 0 ? speed : 1.0;
        m_offset = Ms(0);
        m_realStart = std::chrono::steady_clock::now();
        m_phase = ScenarioStatus::Phase::Running;
        m_waitsForEvents = waitsForEvents(m_engine->scenario().steps);
        // Connection threads only load this flag, so a scenario with no "on" steps costs them
        // nothing more.
        m_forwardEvents = m_waitsForEvents;
        m_device.LOG("Scenario started: " + (name.empty() ? std::string("(unnamed)") : name) + ", speed "
            + QString::number(m_speed).toStdString());
        if (waitForClient) {
            // A start wait reschedules instead of waking. If a client was registered already,
            // endWait() has begun the engine and the timer is set for its first step; otherwise
            // the waiting status is published.
            beginWait(nullptr, *waitForClient);
            reschedule();
            return;
        }
        // begin() sets up the first steps; wake() at once runs those due at time 0.
        m_engine->begin();
        wake();
    });
}

std::string ScenarioRunner::waitPlace() const
{
    // The engine's last label is the step it ran last, the waitForClient step itself, so the log
    // reads "Scenario step 2: ...".
    return m_wait && m_wait->step != nullptr ? "Scenario step " + m_engine->lastLabel() : "Scenario start";
}

void ScenarioRunner::beginWait(const ScenarioStep *step, Ms timeout)
{
    // Time stands still where the wait is: at its step's time, or at 0 before the first step.
    m_offset = m_engine->now();
    // remaining starts as the whole time-out; only pause() lowers it.
    m_wait = Wait{ step, timeout, std::chrono::steady_clock::now(), timeout };
    // Registrations reach this thread from now on, so none falls between the look below and the wait.
    m_forwardEvents = true;
    // No step may run while the scenario is held.
    m_timer.stop();
    if (!m_device.clients().empty()) {
        endWait("a client is registered already");
        return;
    }
    m_device.LOG(waitPlace() + ": waiting for a client to register, at most " + secondsText(timeout));
    // QTimer takes an int of milliseconds. A week, the longest a scenario may name, is 604800000
    // ms and fits; the min guards anything larger.
    m_waitTimer.start(static_cast<int>(std::min<std::int64_t>(timeout.count(), INT32_MAX)));
}

void ScenarioRunner::endWait(const std::string &why)
{
    m_device.LOG(waitPlace() + ": " + why);
    // Copied before the reset, because which way the engine goes on depends on the wait's step.
    const Wait wait = *m_wait;
    m_wait.reset();
    m_waitTimer.stop();
    // Real time counts again from now, so the length of the wait never becomes scenario time.
    m_realStart = std::chrono::steady_clock::now();
    m_forwardEvents = m_waitsForEvents;
    // A start wait never began the engine, so it begins now. A step's wait releases the engine at
    // the frozen time, so the steps after it count from the wait's end.
    if (wait.step == nullptr) {
        m_engine->begin();
    } else {
        m_engine->release(m_offset);
    }
}

void ScenarioRunner::pause()
{
    onOwnThread([this] {
        if (m_phase != ScenarioStatus::Phase::Running) {
            return;
        }
        // Read while still Running, since scenarioNow() freezes once the phase changes.
        m_offset = scenarioNow();
        m_phase = ScenarioStatus::Phase::Paused;
        // Events stop here, so registrations made while paused are dropped, not kept for the
        // resume.
        m_forwardEvents = false;
        m_timer.stop();
        if (m_wait) {
            // The wait's time-out stands still too.
            const auto left
                = m_wait->timeout - std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - m_wait->since);
            // Example: with a 300 ms time-out paused 120 ms in, 180 ms remain; a pause after it
            // ran out keeps 0.
            m_wait->remaining = std::max(Ms(0), left);
            m_waitTimer.stop();
        }
        m_device.LOG("Scenario paused");
        publish();
    });
}

void ScenarioRunner::resume()
{
    onOwnThread([this] {
        if (m_phase != ScenarioStatus::Phase::Paused) {
            return;
        }
        // m_offset already holds the paused time, so only the real start moves.
        m_realStart = std::chrono::steady_clock::now();
        m_phase = ScenarioStatus::Phase::Running;
        m_forwardEvents = m_waitsForEvents;
        m_device.LOG("Scenario resumed");
        if (m_wait) {
            // A held run forwards registrations whatever its steps are.
            m_forwardEvents = true;
            // A client that registered during the pause ends the wait now, since its event was
            // dropped.
            if (!m_device.clients().empty()) {
                endWait("a client is registered");
            } else {
                // since is moved back by the time already waited: with 180 ms left of 300, it is
                // set to 120 ms ago. The time-out and a later pause then count the whole wait.
                m_wait->since = std::chrono::steady_clock::now() - (m_wait->timeout - m_wait->remaining);
                m_waitTimer.start(static_cast<int>(std::min<std::int64_t>(m_wait->remaining.count(), INT32_MAX)));
            }
        }
        reschedule();
    });
}

void ScenarioRunner::stop()
{
    onOwnThread([this] {
        if (m_phase == ScenarioStatus::Phase::Running || m_phase == ScenarioStatus::Phase::Paused) {
            end(ScenarioStatus::Phase::Stopped);
        }
    });
}

void ScenarioRunner::end(ScenarioStatus::Phase phase)
{
    // Frozen first, while the phase still says Running, so the published elapsed time is where the
    // run ended.
    m_offset = scenarioNow();
    m_timer.stop();
    m_wait.reset();
    m_waitTimer.stop();
    m_phase = phase;
    m_forwardEvents = false;
    const ScenarioEngine::Counts counts = m_engine->counts();
    std::string line = phase == ScenarioStatus::Phase::Finished ? "Scenario finished" : "Scenario stopped";
    line += ": step runs " + std::to_string(counts.stepsRun) + ", patients added "
        + std::to_string(counts.patientsAdded);
    // A run the engine cut at kMaxTasks says so in the same log line.
    if (m_engine->cut()) {
        line += "; it would have run more than " + std::to_string(ScenarioEngine::kMaxTasks) + " steps";
    }
    m_device.LOG(line);
    publish();
}

void ScenarioRunner::wake()
{
    // A timer that fires after a stop or pause, or during a wait, does nothing.
    if (!m_engine || m_phase != ScenarioStatus::Phase::Running || m_wait) {
        return;
    }
    m_engine->advance(scenarioNow());
    // held() names the waitForClient step the engine has reached and stopped at.
    if (const ScenarioStep *held = m_engine->held()) {
        // A wait that ends at once lets the steps after it run at the next turn of the loop.
        beginWait(held, held->timeout);
    }
    reschedule();
}

void ScenarioRunner::reschedule()
{
    // Finished is checked first, so an engine with nothing left ends the run even during a wait.
    if (m_engine->finished()) {
        end(ScenarioStatus::Phase::Finished);
        return;
    }
    if (m_wait) {
        publish();
        return;
    }
    // With no next time, no timer is set and only an event can move the engine.
    if (const std::optional<Ms> next = m_engine->nextTime()) {
        // Example: next step at 30 min, now 10 min, speed 20000: 1200000 ms / 20000 = 60 ms of
        // real time.
        const double realMs = static_cast<double>((*next - scenarioNow()).count()) / m_speed;
        // ceil keeps the timer from firing before the step is due, and a past step gives 0. The
        // cap of an hour keeps the value an int; when it fires, wake() finds nothing due and sets
        // the timer again.
        m_timer.start(static_cast<int>(std::clamp(std::ceil(realMs), 0.0, 3600000.0)));
    }
    publish();
}

void ScenarioRunner::publish()
{
    // Built on the device's thread, then copied under the mutex together with the clock values
    // status() needs to move elapsed time on between publishes.
    ScenarioStatus status;
    status.phase = m_phase;
    status.speed = m_speed;
    status.waitingForClient = m_wait.has_value();
    if (m_engine) {
        status.name = m_engine->scenario().name;
        status.lastStep = m_engine->lastLabel();
        status.counts = m_engine->counts();
        status.elapsed = scenarioNow();
        if (m_phase == ScenarioStatus::Phase::Running || m_phase == ScenarioStatus::Phase::Paused) {
            // nextStepAt is set only while the run can still go on.
            status.nextStepAt = m_engine->nextTime();
        }
    }
    {
        std::lock_guard lock(m_statusMutex);
        m_status = status;
        m_publishedRealStart = m_realStart;
        m_publishedOffset = m_offset;
    }
    // The observer is called outside the lock, so it may call status() without deadlocking on the
    // non-recursive mutex.
    if (m_statusObserver) {
        m_statusObserver(status);
    }
}

ScenarioStatus ScenarioRunner::status() const
{
    std::lock_guard lock(m_statusMutex);
    ScenarioStatus status = m_status;
    // Between publishes, a running run's elapsed time is worked out from the copies. Example:
    // offset 10 s, speed 1000, 5 ms later gives 15 s. max keeps it from dropping below the
    // published value.
    if (status.phase == ScenarioStatus::Phase::Running && !status.waitingForClient) {
        // Time goes on between steps; the rest is as of the last step.
        const auto real
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_publishedRealStart);
        status.elapsed
            = std::max(status.elapsed, m_publishedOffset + Ms(static_cast<std::int64_t>(real.count() * status.speed)));
    }
    return status;
}

void ScenarioRunner::setStepObserver(std::function<void(const StepTimingRecord &)> observer)
{
    // Set on the device's thread, so the observer never changes while Recording is calling it.
    onOwnThread([this, observer = std::move(observer)] { m_stepObserver = observer; });
}

void ScenarioRunner::setStatusObserver(std::function<void(const ScenarioStatus &)> observer)
{
    onOwnThread([this, observer = std::move(observer)] { m_statusObserver = observer; });
}

} // namespace kelvara::sim
