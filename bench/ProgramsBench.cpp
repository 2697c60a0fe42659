// PING from 1, 8 and 64 concurrent loopback clients against the built programs as users start them,
// each a process of its own serving on 127.0.0.1, each request on a new connection from a
// registered client: the headless program kelvara-simd (its log on standard output, here a file),
// the window program with its window shown (under the offscreen platform unless the environment
// names another), and the window program run with --headless (as headless devices ran before
// kelvara-simd). Rounds alternate the programs so that the machine's noise falls on all of them;
// each ratio is the median over rounds of the headless program's rate over the other's in the same
// round. The goal: the headless program at least as fast as the window program.
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "testsupport/FreePort.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

using namespace kelvara;
using namespace kelvara::sim;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 24;
constexpr auto kRoundDuration = 300ms;
constexpr std::array kClientCounts{ 1, 8, 64 };

const std::string kPing = "{\"type\":\"PING\"}\r\n";
const std::string kPingReplyHead = "{\"type\":\"PATIENTHASH\"";

// A built program serving on 127.0.0.1:`port`, its standard output and error in a file that is gone
// once the process ends. SIGTERM, then SIGKILL after a while, when it goes.
class ServingProgram
{
public:
    ServingProgram(std::vector<std::string> arguments, std::uint16_t port)
        : m_port(port)
    {
        char path[] = "/tmp/kelvara-programs-bench-XXXXXX";
        const int output = ::mkstemp(path);
        if (output < 0) {
            throw std::runtime_error("no temporary file for a program's output");
        }
        ::unlink(path);
        std::vector<char *> argv;
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, output, 1);
        ::posix_spawn_file_actions_adddup2(&actions, output, 2);
        const int status = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(output);
        if (status != 0) {
            throw std::runtime_error("cannot start " + arguments.front());
        }
        // Serving once a PING is answered; bounded in time.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (loopbackExchange(m_port, kPing, false, 1s).head.empty()) {
            if (std::chrono::steady_clock::now() > deadline || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error(arguments.front() + " does not serve on port " + std::to_string(m_port));
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    ~ServingProgram()
    {
        if (m_pid <= 0) {
            return;
        }
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    ServingProgram(const ServingProgram &) = delete;
    ServingProgram &operator=(const ServingProgram &) = delete;

    std::uint16_t port() const { return m_port; }

private:
    std::uint16_t m_port;
    pid_t m_pid = -1;
};

std::unique_ptr<ServingProgram> startProgram(const char *program, bool headless)
{
    const std::uint16_t port = testing::freeTcpPort();
    std::vector<std::string> arguments{ program };
    if (headless) {
        arguments.emplace_back("--headless");
    }
    for (const char *option : { "--start", "--udp-port", "0", "--listen", "127.0.0.1", "--tcp-port" }) {
        arguments.emplace_back(option);
    }
    arguments.push_back(std::to_string(port));
    return std::make_unique<ServingProgram>(arguments, port);
}

struct Target {
    std::string name;
    std::uint16_t port = 0;
    std::vector<LoadFigures> rounds;
};

double medianRatio(const Target &target, const Target &other)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < target.rounds.size(); ++round) {
        ratios.push_back(target.rounds[round].requestsPerSecond / other.rounds[round].requestsPerSecond);
    }
    return median(ratios);
}

void measure(BenchReport &report, std::vector<Target> &targets, int clients)
{
    for (auto &target : targets) {
        target.rounds.clear();
        RequestLoad{ target.port, kPing, kPingReplyHead, 0, clients, 200ms }.run();
    }
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            Target &target = targets[(i + static_cast<std::size_t>(round)) % targets.size()];
            target.rounds.push_back(
                RequestLoad{ target.port, kPing, kPingReplyHead, 0, clients, kRoundDuration }.run());
        }
    }
    report.line("PING, " + std::to_string(clients) + " concurrent clients (" + std::to_string(kRounds) + " rounds of "
        + fixed(kRoundDuration.count() / 1000.0, 2) + " s; medians over rounds)");
    for (const auto &target : targets) {
        std::vector<double> rates, p50s, p99s;
        std::size_t failed = 0;
        for (const LoadFigures &figures : target.rounds) {
            rates.push_back(figures.requestsPerSecond);
            p50s.push_back(figures.p50Ms);
            p99s.push_back(figures.p99Ms);
            failed += figures.failed;
        }
        std::string text = "  " + target.name + ": " + fixed(median(rates), 0) + " req/s, p50 " + fixed(median(p50s), 3)
            + " ms, p99 " + fixed(median(p99s), 3) + " ms";
        if (&target != &targets.front()) {
            text += ", kelvara-simd over it " + fixed(medianRatio(targets.front(), target), 2);
        }
        if (failed > 0) {
            text += ", " + std::to_string(failed) + " requests FAILED";
        }
        report.line(text);
    }
}

} // namespace

int main()
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The programs' own descriptor limits and arenas are theirs; the clients here need many sockets
    // in TIME_WAIT, which loopback recycles.
    BenchReport report("PING over loopback: the headless program against the window program, each a process");
    try {
        // Takes the notifications meant for the registered client; PING sends none, but the
        // registered port is then one that this process owns.
        LineReplyServer notifications(std::make_shared<const std::string>());
        const auto headless = startProgram(KELVARA_HEADLESS_PROGRAM, false);
        const auto window = startProgram(KELVARA_WINDOW_PROGRAM, false);
        const auto windowHeadless = startProgram(KELVARA_WINDOW_PROGRAM, true);
        std::vector<Target> targets{
            { "kelvara-simd                ", headless->port(), {} },
            { "KelvaraSimulator (window)   ", window->port(), {} },
            { "KelvaraSimulator --headless ", windowHeadless->port(), {} },
        };
        for (const Target &target : targets) {
            registerWithDevice(target.port, notifications.port());
        }
        for (const int clients : kClientCounts) {
            measure(report, targets, clients);
            report.atLeast("kelvara-simd over the window program at " + std::to_string(clients) + " clients",
                medianRatio(targets[0], targets[1]), 1.0);
        }
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
