// What the wire transcripts cost a device: PING from 8 concurrent loopback clients against two
// devices in this process, one as shipped (every request, its reply and every notification kept in
// its client's transcript) and one made without transcripts (the baseline). Rounds alternate the
// two; the ratio is the median over rounds of the rate with transcripts over the baseline's in the
// same round. Also times what one PING adds on its own (its three steps into a full transcript), a
// figure that the machine's other load moves less than the rates.
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"

#include <QCoreApplication>

#include <algorithm>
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

// Nanoseconds that one PING's request, verdict and reply cost a transcript that is full (each
// exchange lets the oldest go), the fastest of a few runs.
double pingRecordNs()
{
    const std::string reply = R"({"type":"PATIENTHASH","hash":"D41D8CD98F00B204E9800998ECF8427E","state":"normal"})";
    constexpr int kRequests = 1'000'000;
    double fastest = 0;
    for (int run = 0; run < 5; ++run) {
        WireTranscripts transcripts;
        const std::string address = "127.0.0.1";
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            transcripts.requestReceived(address, kPing);
            transcripts.requestServed(address, "PING", RequestVerdict::Answered);
            transcripts.replyWritten(address, reply, {});
        }
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        const double each = spent.count() / kRequests;
        fastest = run == 0 ? each : std::min(fastest, each);
        if (transcripts.of(address)->exchanges.empty()) {
            throw std::logic_error("nothing was kept");
        }
    }
    return fastest;
}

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
        const double recordNs = pingRecordNs();
        report.line("  one PING into a full transcript, on its own: " + fixed(recordNs, 0) + " ns, "
            + fixed(recordNs * median(withoutRates) / 1e9 * 100, 2) + "% of a second's PINGs at the rate above");
        report.atLeast("PING rate with transcripts, over the rate without them", median(ratios), 0.95);
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
