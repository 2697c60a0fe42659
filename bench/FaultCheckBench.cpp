// What fault injection costs a device with no rule set: PING from 8 concurrent loopback clients
// against two devices in this process, one as shipped (its fault plan attached, empty) and one made
// without fault injection, whose listener, connections, notifier and discovery consult no plan at
// all, as before fault injection existed (the baseline).
// Rounds alternate the two; the ratio is the median over rounds of the rate with the empty plan over
// the baseline's in the same round. Also times one rule check of an empty plan on its own.
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "faults/FaultPlan.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr int kRounds = 24;
constexpr int kClients = 8;
constexpr auto kRoundDuration = std::chrono::milliseconds(300);
const std::string kPing = "{\"type\":\"PING\"}\r\n";

// Nanoseconds of one reply's rule check with no rule set.
double emptyCheckNs()
{
    FaultPlan plan(1);
    constexpr int kChecks = 10'000'000;
    int faults = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kChecks; ++i) {
        faults += plan.forReply(mtPing, "127.0.0.1") ? 1 : 0;
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    if (faults != 0) {
        throw std::logic_error("an empty plan made a fault");
    }
    return spent.count() / kChecks;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    BenchReport report("PING with fault injection present but no rule set, against a device without it");
    try {
        LineReplyServer notifications(std::make_shared<const std::string>());
        DeviceThread shipped(loopbackSettings());
        DeviceSettings withoutFaults = loopbackSettings();
        withoutFaults.faultInjection = false;
        DeviceThread without(withoutFaults);
        registerWithDevice(shipped.device().tcpPort(), notifications.port());
        registerWithDevice(without.device().tcpPort(), notifications.port());

        std::vector<double> ratios, shippedRates, withoutRates;
        for (int round = 0; round < kRounds; ++round) {
            const auto rate = [&](std::uint16_t port) {
                return RequestLoad{ port, kPing, "{\"type\":\"PATIENTHASH\"", 0, kClients, kRoundDuration }
                    .run()
                    .requestsPerSecond;
            };
            // Alternate which goes first, so that neither always meets the quieter moment.
            const bool shippedFirst = round % 2 == 0;
            const double first = rate(shippedFirst ? shipped.device().tcpPort() : without.device().tcpPort());
            const double second = rate(shippedFirst ? without.device().tcpPort() : shipped.device().tcpPort());
            shippedRates.push_back(shippedFirst ? first : second);
            withoutRates.push_back(shippedFirst ? second : first);
            ratios.push_back(shippedRates.back() / withoutRates.back());
        }
        report.line("PING, " + std::to_string(kClients) + " concurrent clients (" + std::to_string(kRounds)
            + " rounds of " + fixed(kRoundDuration.count() / 1000.0, 2) + " s; medians over rounds)");
        report.line("  without fault injection: " + fixed(median(withoutRates), 0) + " req/s");
        report.line("  with it, no rule set:    " + fixed(median(shippedRates), 0) + " req/s, ratio "
            + fixed(median(ratios), 3));
        const double checkNs = emptyCheckNs();
        report.line("  one rule check with no rule set: " + fixed(checkNs, 2) + " ns");
        report.atLeast("PING rate with no rule set, over the rate without fault injection", median(ratios), 0.95);
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
