// What the wire transcripts cost a device: PING from 8 concurrent loopback clients against two
// devices in this process, one as shipped (every request, its reply and every notification kept in
// its client's transcript) and one made without transcripts (the baseline). Rounds alternate the
// two; the ratio is the median over rounds of the rate with transcripts over the baseline's in the
// same round.
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    BenchReport report("PING with the wire transcripts kept, against a device that keeps none");
    try {
        LineReplyServer notifications(std::make_shared<const std::string>());
        DeviceThread shipped(loopbackSettings());
        DeviceSettings withoutTranscripts = loopbackSettings();
        withoutTranscripts.wireTranscripts = false;
        DeviceThread without(withoutTranscripts);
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
        const auto kept = shipped.device().transcripts().all();
        if (kept.empty() || kept.front().exchanges.empty()) {
            throw std::logic_error("the shipped device kept no transcript");
        }
        report.line("PING, " + std::to_string(kClients) + " concurrent clients (" + std::to_string(kRounds)
            + " rounds of " + fixed(kRoundDuration.count() / 1000.0, 2) + " s; medians over rounds)");
        report.line("  without transcripts: " + fixed(median(withoutRates), 0) + " req/s");
        report.line("  with them:           " + fixed(median(shippedRates), 0) + " req/s, ratio "
            + fixed(median(ratios), 3) + "; " + std::to_string(kept.front().exchanges.size())
            + " exchanges kept of the client, " + std::to_string(kept.front().dropped) + " let go");
        report.atLeast("PING rate with transcripts, over the rate without them", median(ratios), 0.95);
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
