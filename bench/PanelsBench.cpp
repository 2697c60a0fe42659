// PING from 8 concurrent loopback clients, flat out, against the device served by the main thread's
// event loop, in alternating rounds: with the three tool panels (clients, faults, conformance) open
// and shown under the offscreen platform, and with none. Every PING is a change that the clients
// panel follows (its requests count) and many are conformance findings (PING too often), so the
// panels' coalescing is what keeps the main thread free. Measured: the PING rate with the panels
// over the rate without them (median over rounds), and the main thread's processor time over the
// wall time of a round with the panels (its own per-thread clock, read from the driver thread).
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/TestServer.h"
#include "net/AllocatorArenas.h"
#include "window/ClientsPanel.h"
#include "window/ConformancePanel.h"
#include "window/FaultsPanel.h"

#include <QApplication>
#include <QTest>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr int kRounds = 16;
constexpr int kClients = 8;
constexpr auto kRoundDuration = std::chrono::milliseconds(500);

const std::string kPing = "{\"type\":\"PING\"}\r\n";
const std::string kPingReplyHead = "{\"type\":\"PATIENTHASH\"";

// The processor time of one thread so far, read from any thread.
class ThreadCpuClock
{
public:
    explicit ThreadCpuClock(pthread_t thread)
    {
        if (pthread_getcpuclockid(thread, &m_clock) != 0) {
            throw std::runtime_error("no processor clock for the main thread");
        }
    }

    double seconds() const
    {
        timespec now{};
        clock_gettime(m_clock, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }

private:
    clockid_t m_clock{};
};

// The three panels over one device, shown.
struct Panels {
    explicit Panels(SimulatedDevice &device)
        : clients(device)
        , faults(device)
        , conformance(device)
    {
        for (QWidget *panel : { static_cast<QWidget *>(&clients), static_cast<QWidget *>(&faults),
                 static_cast<QWidget *>(&conformance) }) {
            panel->show();
            if (!QTest::qWaitForWindowExposed(panel)) {
                throw std::runtime_error("a panel was not shown");
            }
        }
    }

    ClientsPanel clients;
    FaultsPanel faults;
    ConformancePanel conformance;
};

struct Round {
    double rate = 0;
    double mainBusy = 0; // the main thread's processor time over the round's wall time
    std::size_t failed = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    limitAllocatorArenas(); // as the simulator does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    BenchReport report("PING from 8 clients with the clients, faults and conformance panels open, and without them");

    // Takes the notifications meant for the registered client; PING sends none.
    LineReplyServer notifications(std::make_shared<const std::string>());
    SimulatedDevice device(loopbackSettings());
    device.start();
    const ThreadCpuClock mainThread(pthread_self());
    std::unique_ptr<Panels> panels;

    // Opens or closes the panels on the main thread, from the driver.
    const auto setPanels = [&](bool open) {
        QMetaObject::invokeMethod(
            &application,
            [&, open] {
                if (open) {
                    panels = std::make_unique<Panels>(device);
                } else {
                    panels.reset();
                }
            },
            Qt::BlockingQueuedConnection);
    };

    bool allMet = false;
    std::thread driver([&] {
        try {
            registerWithDevice(device.tcpPort(), notifications.port());
            RequestLoad warmUp{ device.tcpPort(), kPing, kPingReplyHead, 0, kClients, std::chrono::milliseconds(300) };
            warmUp.run();
            std::vector<Round> with;
            std::vector<Round> without;
            for (int round = 0; round < 2 * kRounds; ++round) {
                const bool open = round % 2 == 0;
                setPanels(open);
                const double cpuBefore = mainThread.seconds();
                const auto wallBefore = std::chrono::steady_clock::now();
                RequestLoad load{ device.tcpPort(), kPing, kPingReplyHead, 0, kClients, kRoundDuration };
                const LoadFigures figures = load.run();
                const double wall
                    = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
                const Round result{ figures.requestsPerSecond, (mainThread.seconds() - cpuBefore) / wall,
                    figures.failed };
                (open ? with : without).push_back(result);
            }
            setPanels(false);

            std::vector<double> ratios;
            std::vector<double> withRates, withoutRates, withBusy, withoutBusy;
            std::size_t failed = 0;
            double busiest = 0;
            for (int round = 0; round < kRounds; ++round) {
                ratios.push_back(with[round].rate / without[round].rate);
                withRates.push_back(with[round].rate);
                withoutRates.push_back(without[round].rate);
                withBusy.push_back(with[round].mainBusy);
                withoutBusy.push_back(without[round].mainBusy);
                busiest = std::max(busiest, with[round].mainBusy);
                failed += with[round].failed + without[round].failed;
            }
            report.line(std::to_string(kRounds) + " rounds of " + fixed(kRoundDuration.count() / 1000.0, 2)
                + " s with the panels and as many without, alternating; medians over rounds");
            report.line("  panels open: " + fixed(median(withRates), 0) + " req/s, main thread busy "
                + fixed(100 * median(withBusy), 1) + " % (at most " + fixed(100 * busiest, 1) + " %)");
            report.line("  no panel:    " + fixed(median(withoutRates), 0) + " req/s, main thread busy "
                + fixed(100 * median(withoutBusy), 1) + " %");
            if (failed > 0) {
                report.line("  " + std::to_string(failed) + " requests FAILED");
            }
            report.atMost("main thread busy with the panels open, median (%)", 100 * median(withBusy), 10.0);
            report.atLeast("PING rate with the panels over without", median(ratios), 0.8);
            allMet = report.summary() && failed == 0;
        } catch (const std::exception &error) {
            report.line(std::string("benchmark failed: ") + error.what());
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    return allMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
