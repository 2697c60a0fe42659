// How close to their scheduled times a scenario's steps run when its time passes faster than the
// clock: the half-hour scenario below at speed 60 (30 s) and 120 (15 s), checked, and at speed 600
// (3 s), printed to show where the clock's grain and the machine's load begin to tell, on a device on
// loopback with a registered client whose listener takes every notification. Each step's lateness
// is its actual time minus its scheduled time, both in scenario time; the goal is at most 2 % of
// the scheduled time from the start (steps due in the first minute are printed, not checked: 2 % of
// a few seconds is less than the timer's own grain at these speeds).
#include "BenchReport.h"

#include "device/tests/TestServer.h"
#include "net/tests/NotificationListener.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

constexpr const char *kScenario = R"({"name":"half-hour","steps":[
    {"do":"mark","text":"open"},
    {"do":"arrivals","perHour":60,"for":"30m"},
    {"at":"1m","every":"1m","end":"30m","do":"updatePatient","patient":"first","state":"Cleared","departure":"now"},
    {"at":"5m","do":"setState","state":"break","until":"2m"},
    {"at":"10m","do":"addFaults","rules":[{"id":"slow","where":"tcp","what":"delay","delayMs":[5,20]}]},
    {"at":"12m","do":"removeFaults","ids":["slow"]},
    {"at":"15m","do":"restart"},
    {"at":"20m","every":"2m","count":5,"do":"mark","text":"tick"},
    {"at":"30m","do":"mark","text":"closed"}
]})";

struct Run {
    std::vector<StepTimingRecord> records;
    std::chrono::milliseconds real{ 0 };
};

Run runAt(double speed)
{
    TestServer server;
    NotificationListener listener;
    const std::string registered = roundTrip(
        server.port(), R"({"type":"REGISTER","port":)" + std::to_string(listener.port()) + R"(,"queues":[1,2]})")
                                       .value_or("");
    if (registered != R"({"type":"OK"})") {
        std::fprintf(stderr, "registration failed: %s\n", registered.c_str());
    }
    // Takes every notification as it comes, so that no delivery waits for the listener.
    std::atomic<bool> stopping = false;
    std::thread drain([&] {
        for (int taken = 0; !stopping && taken < 1000000; ++taken) {
            listener.nextMessage(100ms);
        }
    });

    Run run;
    ScenarioRunner runner(server.device, 2026);
    runner.setStepObserver([&](const StepTimingRecord &record) { run.records.push_back(record); });
    runner.setStatusObserver([](const ScenarioStatus &status) {
        if (status.phase == ScenarioStatus::Phase::Finished) {
            QCoreApplication::quit();
        }
    });
    // Bounded: the scenario's half hour at this speed and a minute to spare.
    QTimer::singleShot(static_cast<int>(1800000 / speed) + 60000, [] { QCoreApplication::quit(); });
    const auto start = std::chrono::steady_clock::now();
    runner.run(readScenario(kScenario, "bench"), speed);
    QCoreApplication::exec();
    run.real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    runner.stop();
    stopping = true;
    drain.join();
    return run;
}

void report(BenchReport &bench, double speed, const Run &run, bool checked)
{
    bench.line("speed " + fixed(speed, 0) + ": " + std::to_string(run.records.size()) + " step runs in "
        + fixed(static_cast<double>(run.real.count()) / 1000, 1) + " s");
    double worstShare = 0;
    std::string worstLabel;
    double worstArrivalMs = 0;
    std::chrono::milliseconds worstArrivalAt{ 0 };
    for (const StepTimingRecord &record : run.records) {
        const double lateMs = static_cast<double>((record.actual - record.scheduled).count());
        const double share = record.scheduled >= 1min ? lateMs / static_cast<double>(record.scheduled.count()) : 0;
        if (share > worstShare) {
            worstShare = share;
            worstLabel = record.label;
        }
        const bool arrival = record.label == "2";
        if (arrival) {
            if (lateMs > worstArrivalMs) {
                worstArrivalMs = lateMs;
                worstArrivalAt = record.scheduled;
            }
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "  step %-8s scheduled %8.1f s  ran %8.1f s  late %7.0f ms  %6.3f %%",
            record.label.c_str(), static_cast<double>(record.scheduled.count()) / 1000,
            static_cast<double>(record.actual.count()) / 1000, lateMs, share * 100);
        bench.line(line);
    }
    bench.line("  arrivals (step 2): the latest " + fixed(worstArrivalMs, 0) + " ms late, the one due at "
        + fixed(static_cast<double>(worstArrivalAt.count()) / 1000, 1) + " s");
    const std::string what
        = "speed " + fixed(speed, 0) + ": the latest step (" + worstLabel + "), % of its scheduled time";
    if (checked) {
        bench.atMost(what, worstShare * 100, 2.0);
    } else {
        bench.line("  " + what + ": " + fixed(worstShare * 100, 3) + " (not a goal)");
    }
}

} // namespace

} // namespace kelvara::sim

int main(int argc, char *argv[])
{
    using namespace kelvara::sim;
    QCoreApplication application(argc, argv);
    BenchReport bench("scenario timing");
    // The machine's other load moves every figure here: it is printed with them.
    if (std::FILE *load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load) != nullptr) {
            bench.line(std::string("load average at the start: ") + text);
        }
        std::fclose(load);
    }
    for (const double speed : { 60.0, 120.0 }) {
        report(bench, speed, runAt(speed), true);
    }
    report(bench, 600.0, runAt(600.0), false);
    return bench.summary() ? 0 : 1;
}
