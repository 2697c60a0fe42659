// PING from 1, 8 and 64 concurrent loopback clients, each request on a new connection from a
// registered client, against six servers in this process: the device with its real window (shown
// under the offscreen platform, its event loop on the main thread as in the program), the device
// alone on a thread of its own, the device as the headless run serves it (alone, its log written
// to a file with each line's local time, as to standard output), the least thread-per-connection
// server that reads a line and writes an 80-byte reply (the baseline), a one-thread epoll server
// that does the same (the practical limit of the machine), and the device's TCP server with no
// request service behind it (what the server and its sockets cost). Rounds alternate the servers so
// that the box's noise falls on all of them; each ratio is the median over rounds of a server's rate
// over a baseline's rate in the same round; headless is also compared with the window, round by
// round.
//
//   ping_bench [headless]    "headless": the two baselines and the headless device only, for a
//                            quick look or a profile of the device's side; checks its goal alone
#include "BareTcpServer.h"
#include "BenchReport.h"
#include "EpollLineServer.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "launch/JournalPrinter.h"
#include "net/AllocatorArenas.h"
#include "window/KelvaraSim.h"

#include <QApplication>
#include <QPushButton>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr int kRounds = 24;
constexpr auto kRoundDuration = std::chrono::milliseconds(300);
constexpr std::array kClientCounts{ 1, 8, 64 };

const std::string kPing = "{\"type\":\"PING\"}\r\n";
const std::string kPingReplyHead = "{\"type\":\"PATIENTHASH\"";

// The size of the device's PING reply for an empty list in the normal state.
std::string eightyByteReply()
{
    std::string reply = R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})";
    reply.resize(80, ' ');
    return reply;
}

struct Target {
    std::string name;
    std::uint16_t port = 0;
    std::vector<LoadFigures> rounds;
};

double medianRatio(const Target &target, const Target &baseline)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < target.rounds.size(); ++round) {
        ratios.push_back(target.rounds[round].requestsPerSecond / baseline.rounds[round].requestsPerSecond);
    }
    return median(ratios);
}

// The first target is the thread-per-connection baseline, the second the epoll server.
void measure(BenchReport &report, std::vector<Target> &targets, int clients)
{
    for (auto &target : targets) {
        target.rounds.clear();
        RequestLoad warmUp{ target.port, kPing, kPingReplyHead, 0, clients, std::chrono::milliseconds(200) };
        warmUp.run();
    }
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Target &target = targets[(i + static_cast<std::size_t>(round)) % targets.size()];
            RequestLoad load{ target.port, kPing, kPingReplyHead, 0, clients, kRoundDuration };
            target.rounds.push_back(load.run());
        }
    }
    report.line("PING, " + std::to_string(clients) + " concurrent clients (" + std::to_string(kRounds) + " rounds of "
        + fixed(kRoundDuration.count() / 1000.0, 2) + " s; medians over rounds)");
    const Target &baseline = targets[0];
    const Target &limit = targets[1];
    for (const auto &target : targets) {
        std::vector<double> rates, p50s, p99s, cpus, extraCpus;
        std::size_t failed = 0;
        for (std::size_t round = 0; round < target.rounds.size(); ++round) {
            const LoadFigures &figures = target.rounds[round];
            rates.push_back(figures.requestsPerSecond);
            p50s.push_back(figures.p50Ms);
            p99s.push_back(figures.p99Ms);
            cpus.push_back(figures.cpuUsPerRequest);
            extraCpus.push_back(figures.cpuUsPerRequest - baseline.rounds[round].cpuUsPerRequest);
            failed += figures.failed;
        }
        std::string text = "  " + target.name + ": " + fixed(median(rates), 0) + " req/s, p50 " + fixed(median(p50s), 3)
            + " ms, p99 " + fixed(median(p99s), 3) + " ms, CPU " + fixed(median(cpus), 1) + " us/request";
        if (&target != &baseline) {
            text += " (" + fixed(median(extraCpus), 1) + " over the baseline), ratio "
                + fixed(medianRatio(target, baseline), 2);
            if (&target != &limit) {
                text += ", of epoll " + fixed(medianRatio(target, limit), 2);
            }
        }
        if (failed > 0) {
            text += ", " + std::to_string(failed) + " requests FAILED";
        }
        report.line(text);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    limitAllocatorArenas(); // as the simulator does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const bool headlessOnly = argc > 1 && std::strcmp(argv[1], "headless") == 0;
    QApplication application(argc, argv);
    BenchReport report("PING over loopback: the device with its window, alone and headless, against a minimal "
                       "server and an epoll server");

    const auto eightyBytes = std::make_shared<const std::string>(eightyByteReply());
    LineReplyServer baseline(eightyBytes);
    EpollLineServer epoll(eightyBytes);
    BareTcpServer bare(eightyBytes);
    // Takes the notifications meant for the registered client; PING sends none, but the registered
    // port is then one that this process owns.
    LineReplyServer notifications(std::make_shared<const std::string>());

    SimulatedDevice shown(loopbackSettings());
    std::unique_ptr<TForm17> window;
    std::unique_ptr<DeviceThread> alone;
    if (!headlessOnly) {
        window = std::make_unique<TForm17>(shown);
        window->show();
        window->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
        alone = std::make_unique<DeviceThread>(loopbackSettings());
    }
    DeviceThread headless(loopbackSettings());
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> logFile(std::tmpfile(), &std::fclose);
    if (!logFile) {
        report.line("benchmark failed: no temporary file for the headless log");
        return EXIT_FAILURE;
    }
    JournalPrinter printer(headless.device().journal(), logFile.get());

    bool allMet = false;
    std::thread driver([&] {
        try {
            registerWithDevice(headless.device().tcpPort(), notifications.port());
            std::vector<Target> targets{
                { "minimal server ", baseline.port(), {} },
                { "epoll server   ", epoll.port(), {} },
                { "device headless", headless.device().tcpPort(), {} },
            };
            if (!headlessOnly) {
                registerWithDevice(window->tcpPort(), notifications.port());
                registerWithDevice(alone->device().tcpPort(), notifications.port());
                targets.push_back({ "device + window", window->tcpPort(), {} });
                targets.push_back({ "device alone   ", alone->device().tcpPort(), {} });
                targets.push_back({ "bare TcpServer ", bare.port(), {} });
            }
            for (const int clients : kClientCounts) {
                measure(report, targets, clients);
                const std::string at = " at " + std::to_string(clients) + " clients";
                report.atLeast("headless over the epoll server" + at, medianRatio(targets[2], targets[1]), 0.95);
                if (headlessOnly) {
                    continue;
                }
                const double withWindow = medianRatio(targets[3], targets[0]);
                if (clients == 1) {
                    report.atLeast("with the window" + at, withWindow, 0.5);
                } else if (clients == 8) {
                    report.atLeast("with the window" + at, withWindow, 0.8);
                } else {
                    report.line("  (no goal for the window" + at + ": ratio " + fixed(withWindow, 2) + ")");
                }
                report.atLeast("device alone" + at, medianRatio(targets[4], targets[0]), 0.9);
                report.atLeast("headless over the window" + at, medianRatio(targets[2], targets[3]), 1.0);
            }
            allMet = report.summary();
        } catch (const std::exception &error) {
            report.line(std::string("benchmark failed: ") + error.what());
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QApplication::exec();
    driver.join();
    return allMet ? EXIT_SUCCESS : EXIT_FAILURE;
}
