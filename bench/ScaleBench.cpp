// Fleets of 1, 10 and 50 headless devices, each in a network namespace of its own on a private
// bridge, as scripts/fleet.sh starts them (each on the fixed ports of its own address, with its
// control API): the headless program kelvara-simd, the window program run with --headless (as
// fleets ran before the headless program had one of its own), and a Python stand-in
// (mock_device.py, the standard library only: what a team would otherwise script), run alike in the
// same run, one after the other; and KELVARA_BENCH_EARLIER_PROGRAM, when set, names one more
// program run as the window program is (the simulator of an earlier version). For each fleet:
// - launch to the first answered request: each process started, then a PING sent every
//   millisecond until one is answered (any reply counts: the device refuses an unregistered PING);
//   and the processor time that the process had used by then (which the machine's other load does
//   not stretch);
// - the client library's search by limited broadcast: the shortest collection time, from a ladder,
//   in which each of three searches found every device; and, with a socket of the benchmark's own,
//   when the last answer to one broadcast arrived (median of five);
// - registering one client library client with each device, one after the other (each one's own
//   search, done before, is not counted);
// - with every client registered and nothing else happening, over 10 s: the context switches of
//   all threads of each process (each one a wake-up, or a thread put off the processor), its
//   private memory (Private_Clean + Private_Dirty) and its threads.
// Prints each figure of the headless program with the window program's and the stand-in's and the
// ratios, and checks the goals on the headless program. Needs root and network
// namespaces; elsewhere it says why and ends with code 77 (skipped). Every namespace, link and
// process it makes is removed when it ends, also on a failure, SIGINT or SIGTERM; a run that was
// killed outright is cleaned up by the next.
#include "BenchReport.h"
#include "NamespaceFleet.h"
#include "NamespaceProcess.h"
#include "NetworkNamespace.h"
#include "ProcessFigures.h"
#include "kelvara/ClientError.h"
#include "kelvara/DeviceClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;
using namespace std::chrono_literals;

namespace {

constexpr int kSkipped = 77;
constexpr std::size_t kFleetSizes[] = { 1, 10, 50 };
constexpr std::chrono::milliseconds kDiscoveryLadder[] = { 10ms, 25ms, 50ms, 100ms, 250ms, 500ms, 1000ms, 2000ms };
constexpr int kSearchesPerRung = 3;
constexpr int kTimedSearches = 5;
constexpr auto kSearchLimit = 2s;
constexpr auto kAnswerLimit = 5s;
constexpr auto kProbeInterval = 1ms;
constexpr auto kSettleTime = 1s;
constexpr auto kIdleWindow = 10s;
constexpr double kMiB = 1024.0 * 1024.0;

std::atomic<bool> g_interrupted = false;

extern "C" void interrupt(int)
{
    g_interrupted = true;
}

void throwIfInterrupted()
{
    if (g_interrupted) {
        throw std::runtime_error("interrupted");
    }
}

// Sleeps `time` in short slices, so that an interruption is seen soon.
void sleepFor(std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        throwIfInterrupted();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(50ms, until - std::chrono::steady_clock::now()));
    }
}

// Whether a PING to `address` on the device port gets any reply within a second.
bool answersPing(const std::string &address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    timeval limit{ 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kDevicePort);
    ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0) {
        const std::string ping = "{\"type\":\"PING\"}\r\n";
        char reply[256];
        answered = ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size())
            && ::recv(fd, reply, sizeof reply, 0) > 0 && reply[0] == '{';
    }
    ::close(fd);
    return answered;
}

struct Implementation {
    std::string name;
    std::function<std::vector<std::string>(const std::string &id)> command;
};

struct FleetFigures {
    std::vector<double> launchMs;
    std::vector<double> launchCpuMs;
    std::vector<double> lastAnswerMs; // -1: not every device answered
    double discoveryMs = -1; // -1: no rung of the ladder found every device
    double registerMs = 0;
    std::vector<double> privateMiB;
    std::vector<double> privateDirtyMiB;
    std::vector<double> threads;
    std::vector<double> wakeUpsPerSecond;
};

std::string deviceId(std::size_t device)
{
    char id[32];
    std::snprintf(id, sizeof id, "KVSCALE%03zu", device);
    return id;
}

// Whether one search of `window` by the client library found exactly the fleet's `count` devices.
bool searchFindsAll(std::size_t count, std::chrono::milliseconds window)
{
    ClientSettings settings;
    settings.discoveryTime = window;
    DeviceClient client(settings);
    std::vector<std::string> found;
    for (const FoundDevice &device : client.findDevices()) {
        found.push_back(device.id);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (std::size_t device = 1; device <= count; ++device) {
        expected.push_back(deviceId(device));
    }
    return found == expected;
}

// Milliseconds from one discovery request to the limited broadcast until `count` devices answered;
// -1 when they did not within the search limit.
double lastAnswerMs(std::size_t count)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("no UDP socket");
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kDiscoveryPort);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const std::string request = "{\"type\":\"DISCOVER_REQUEST\"}";
    const auto sent = std::chrono::steady_clock::now();
    const auto deadline = sent + kSearchLimit;
    std::set<std::uint32_t> answered;
    auto last = sent;
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&target), sizeof target)
        == static_cast<ssize_t>(request.size())) {
        // Bounded by the deadline: each turn waits at most until then.
        while (answered.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{ fd, POLLIN, 0 };
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (::poll(&readable, 1, static_cast<int>(left.count()) + 1) <= 0) {
                continue;
            }
            char answer[512];
            sockaddr_in sender{};
            socklen_t size = sizeof sender;
            if (::recvfrom(fd, answer, sizeof answer, 0, reinterpret_cast<sockaddr *>(&sender), &size) > 0) {
                answered.insert(sender.sin_addr.s_addr);
                last = std::chrono::steady_clock::now();
            }
        }
    }
    ::close(fd);
    return answered.size() == count ? std::chrono::duration<double, std::milli>(last - sent).count() : -1;
}

// Runs on a thread in the fleet's client namespace.
FleetFigures measureFleet(const NamespaceFleet &fleet, std::size_t count, const Implementation &implementation)
{
    FleetFigures figures;
    std::vector<std::unique_ptr<NamespaceProcess>> processes;
    for (std::size_t device = 1; device <= count; ++device) {
        processes.push_back(std::make_unique<NamespaceProcess>(
            NamespaceFleet::pathOf(fleet.deviceNamespace(device)), implementation.command(deviceId(device))));
        NamespaceProcess &process = *processes.back();
        bool answered = false;
        // Bounded in time, and in count by the probe interval.
        const auto deadline = process.started() + kAnswerLimit;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            throwIfInterrupted();
            answered = answersPing(fleet.deviceAddress(device));
            if (!answered && !process.running()) {
                throw std::runtime_error(implementation.name + " " + deviceId(device) + " ended at its start");
            }
            if (!answered) {
                std::this_thread::sleep_for(kProbeInterval);
            }
        }
        if (!answered) {
            throw std::runtime_error(implementation.name + " " + deviceId(device) + " answered no PING");
        }
        figures.launchMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process.started()).count());
        figures.launchCpuMs.push_back(static_cast<double>(processFigures(process.pid()).cpuNs) / 1e6);
    }

    for (const auto window : kDiscoveryLadder) {
        bool all = true;
        for (int search = 0; search < kSearchesPerRung && all; ++search) {
            throwIfInterrupted();
            all = searchFindsAll(count, window);
        }
        if (all) {
            figures.discoveryMs = static_cast<double>(window.count());
            break;
        }
    }

    for (int search = 0; search < kTimedSearches; ++search) {
        throwIfInterrupted();
        figures.lastAnswerMs.push_back(lastAnswerMs(count));
        // The answers of one search are gone before the next asks.
        std::this_thread::sleep_for(100ms);
    }

    std::vector<std::unique_ptr<DeviceClient>> clients;
    for (std::size_t device = 1; device <= count; ++device) {
        throwIfInterrupted();
        ClientSettings settings;
        settings.discoveryTargets = { { fleet.deviceAddress(device), kDiscoveryPort } };
        settings.discoveryTime = 250ms;
        clients.push_back(std::make_unique<DeviceClient>(settings));
        clients.back()->findDevices();
        clients.back()->setDevice(deviceId(device));
    }
    const auto registering = std::chrono::steady_clock::now();
    for (const auto &client : clients) {
        client->registerClient(0, { 0 });
    }
    figures.registerMs
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - registering).count();

    sleepFor(kSettleTime);
    std::vector<ProcessFigures> before;
    for (const auto &process : processes) {
        before.push_back(processFigures(process->pid()));
    }
    const auto windowStart = std::chrono::steady_clock::now();
    sleepFor(kIdleWindow);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const ProcessFigures after = processFigures(processes[i]->pid());
        figures.privateMiB.push_back(static_cast<double>(after.privateBytes) / kMiB);
        figures.privateDirtyMiB.push_back(static_cast<double>(after.privateDirtyBytes) / kMiB);
        figures.threads.push_back(static_cast<double>(after.threads));
        figures.wakeUpsPerSecond.push_back(
            static_cast<double>(after.contextSwitches - std::min(after.contextSwitches, before[i].contextSwitches))
            / seconds);
    }

    for (const auto &client : clients) {
        try {
            client->unregisterClient();
        } catch (const ClientError &) {
            // The process stops next either way.
        }
    }
    clients.clear();
    for (const auto &process : processes) {
        process->stop();
    }
    return figures;
}

double largest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string ratio(double device, double mock)
{
    return mock > 0 ? fixed(device / mock, 2) : "-";
}

// Each implementation's figures for one fleet; the first is the headless program, the last the
// stand-in.
struct MeasuredFleet {
    std::string name;
    FleetFigures figures;
};

void printFleet(BenchReport &report, std::size_t count, const std::vector<MeasuredFleet> &measured)
{
    const FleetFigures &device = measured.front().figures;
    std::string header = "Fleet of " + std::to_string(count) + ":";
    for (const MeasuredFleet &fleet : measured) {
        header += (&fleet == &measured.front() ? " " : " / ") + fleet.name;
    }
    report.line(header + "; ratios of the first to each other");
    const auto row
        = [&](const std::string &what, const std::function<double(const FleetFigures &)> &figure, int decimals) {
              std::string text = "  " + what + ": ";
              std::string ratios;
              for (const MeasuredFleet &fleet : measured) {
                  const bool first = &fleet == &measured.front();
                  text += (first ? "" : " / ") + fixed(figure(fleet.figures), decimals);
                  if (!first) {
                      ratios += (ratios.empty() ? "" : " / ") + ratio(figure(device), figure(fleet.figures));
                  }
              }
              report.line(text + ", ratio " + ratios);
          };
    const auto allAnswered = [](const std::vector<double> &times) {
        return std::find(times.begin(), times.end(), -1.0) == times.end() ? median(times) : -1.0;
    };
    row(
        "launch to the first answer, median ms", [](const FleetFigures &f) { return median(f.launchMs); }, 1);
    row(
        "launch to the first answer, largest ms", [](const FleetFigures &f) { return largest(f.launchMs); }, 1);
    row(
        "processor time to the first answer, median ms", [](const FleetFigures &f) { return median(f.launchCpuMs); },
        1);
    row(
        "shortest search that found all, ms", [](const FleetFigures &f) { return f.discoveryMs; }, 0);
    row(
        "last answer to a broadcast, median ms (-1: some never came)",
        [&](const FleetFigures &f) { return allAnswered(f.lastAnswerMs); }, 2);
    row(
        "registering with all, one after another, ms", [](const FleetFigures &f) { return f.registerMs; }, 1);
    row(
        "private memory per idle process, median MiB", [](const FleetFigures &f) { return median(f.privateMiB); }, 2);
    row(
        "private memory per idle process, largest MiB", [](const FleetFigures &f) { return largest(f.privateMiB); }, 2);
    row(
        "of it written (Private_Dirty), median MiB", [](const FleetFigures &f) { return median(f.privateDirtyMiB); },
        2);
    row(
        "threads per process, median", [](const FleetFigures &f) { return median(f.threads); }, 0);
    row(
        "wake-ups per second per idle process, median",
        [](const FleetFigures &f) { return median(f.wakeUpsPerSecond); }, 2);
    row(
        "wake-ups per second per idle process, largest",
        [](const FleetFigures &f) { return largest(f.wakeUpsPerSecond); }, 2);

    const std::string fleetName = " (" + std::to_string(count) + ")";
    report.atMost("launch to the first answered request, median ms" + fleetName, median(device.launchMs), 25);
    report.atMost(
        "processor time to the first answered request, median ms" + fleetName, median(device.launchCpuMs), 15);
    report.atMost("private memory of the idle device, largest MiB" + fleetName, largest(device.privateMiB), 2.5);
    report.atMost("wake-ups of the idle device per second, largest" + fleetName, largest(device.wakeUpsPerSecond), 1);
    if (count == kFleetSizes[std::size(kFleetSizes) - 1]) {
        report.atMost(
            "search that finds every device, ms" + fleetName, device.discoveryMs < 0 ? 1e9 : device.discoveryMs, 1000);
        report.atMost("registering with every device, ms" + fleetName, device.registerMs, 2000);
    }
}

// A program just built has its pages dirty in the page cache until they are written back, and
// smaps counts such pages of a file mapped by one process as Private_Dirty: written first, they are
// what every copy shares.
void writeBack(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::close(fd);
    }
}

std::string skipReason()
{
    if (::geteuid() != 0) {
        return "a fleet needs root for its network namespaces";
    }
    if (!std::filesystem::exists(KELVARA_HEADLESS_PROGRAM)) {
        return std::string("no headless program at ") + KELVARA_HEADLESS_PROGRAM;
    }
    return {};
}

} // namespace

int main()
{
    if (const std::string reason = skipReason(); !reason.empty()) {
        std::printf("SKIPPED scale_bench: %s\n", reason.c_str());
        return kSkipped;
    }
    const char *python = std::getenv("KELVARA_BENCH_PYTHON");
    const std::string pythonProgram = python != nullptr ? python : "/usr/bin/python3";
    // Started with the options that scripts/fleet.sh gives.
    const auto deviceProgram = [](const char *program) {
        return [program = std::string(program)](const std::string &id) {
            return std::vector<std::string>{ program, "--headless", "--start", "--device-id", id, "--control-port",
                "0" };
        };
    };
    std::vector<Implementation> implementations = { { "kelvara-simd", deviceProgram(KELVARA_HEADLESS_PROGRAM) } };
#ifdef KELVARA_WINDOW_PROGRAM
    implementations.push_back({ "KelvaraSimulator --headless", deviceProgram(KELVARA_WINDOW_PROGRAM) });
#endif
    // Another build to measure beside them, such as the simulator of an earlier version.
    const char *earlier = std::getenv("KELVARA_BENCH_EARLIER_PROGRAM");
    if (earlier != nullptr && *earlier != '\0') {
        implementations.push_back({ "earlier --headless", deviceProgram(earlier) });
    }
    implementations.push_back(
        { "stand-in", [&](const std::string &id) {
             return std::vector<std::string>{ pythonProgram, KELVARA_MOCK_DEVICE, "--device-id", id };
         } });

    struct sigaction action = {};
    action.sa_handler = interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    writeBack(KELVARA_HEADLESS_PROGRAM);
#ifdef KELVARA_WINDOW_PROGRAM
    writeBack(KELVARA_WINDOW_PROGRAM);
#endif
    if (earlier != nullptr && *earlier != '\0') {
        writeBack(earlier);
    }
    writeBack(KELVARA_MOCK_DEVICE);

    BenchReport report("Fleets of headless devices on a private bridge: the headless program against the window "
                       "program run headless and a Python stand-in");
    std::unique_ptr<NamespaceFleet> fleet;
    try {
        NamespaceFleet::removeLeftovers();
        fleet = std::make_unique<NamespaceFleet>(
            "kvscale-" + std::to_string(::getpid()), kFleetSizes[std::size(kFleetSizes) - 1]);
    } catch (const std::exception &error) {
        std::printf("SKIPPED scale_bench: this machine makes no fleet of network namespaces: %s\n", error.what());
        return kSkipped;
    }
    try {
        testing::runInNetworkNamespace(fleet->clientNamespacePath(), [&] {
            for (const std::size_t count : kFleetSizes) {
                std::vector<MeasuredFleet> measured;
                for (const Implementation &implementation : implementations) {
                    measured.push_back({ implementation.name, measureFleet(*fleet, count, implementation) });
                }
                printFleet(report, count, measured);
            }
        });
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    fleet.reset();
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
