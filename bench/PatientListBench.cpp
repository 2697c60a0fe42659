// PING and GETPATIENTS at 1,000, 10,000 and 100,000 patients, one client on fresh connections to a
// device on a thread of its own:
// - PING on an unchanged list, against PING to a device with no patients;
// - GETPATIENTS, against a minimal thread-per-connection server that writes the same reply bytes
//   from a prepared buffer;
// - the first PING after a change (one UPDATEPATIENT), against the MD5 of the list's hash text
//   computed in this process.
// Rounds alternate each pair so that the box's noise falls on both; ratios are medians over rounds.
#include "BenchPatients.h"
#include "BenchReport.h"
#include "LineReplyServer.h"
#include "LoopbackExchange.h"
#include "RequestLoad.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

constexpr int kRounds = 24;
constexpr auto kRoundDuration = std::chrono::milliseconds(250);
constexpr int kChanges = 25;
constexpr std::array<std::size_t, 3> kPatientCounts{ 1000, 10000, 100000 };

const std::string kPing = "{\"type\":\"PING\"}\n";
const std::string kGetPatients = "{\"type\":\"GETPATIENTS\"}\n";
const std::string kPingReplyHead = "{\"type\":\"PATIENTHASH\"";
const std::string kListReplyHead = "{\"type\":\"PATIENTLIST\"";

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

// Rates of `measured` over `reference` in alternating rounds.
struct Pair {
    std::vector<LoadFigures> measured;
    std::vector<LoadFigures> reference;

    double ratio() const
    {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < measured.size(); ++round) {
            ratios.push_back(measured[round].requestsPerSecond / reference[round].requestsPerSecond);
        }
        return median(ratios);
    }
    static std::string describe(const std::vector<LoadFigures> &rounds)
    {
        std::vector<double> rates, p50s;
        std::size_t failed = 0;
        for (const auto &figures : rounds) {
            rates.push_back(figures.requestsPerSecond);
            p50s.push_back(figures.p50Ms);
            failed += figures.failed;
        }
        return fixed(median(rates), 1) + " req/s, p50 " + fixed(median(p50s), 3) + " ms"
            + (failed > 0 ? ", " + std::to_string(failed) + " FAILED" : std::string());
    }
};

Pair alternate(const RequestLoad &measured, const RequestLoad &reference)
{
    measured.run();
    reference.run();
    Pair pair;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            pair.measured.push_back(measured.run());
            pair.reference.push_back(reference.run());
        } else {
            pair.reference.push_back(reference.run());
            pair.measured.push_back(measured.run());
        }
    }
    return pair;
}

// The list's hash text as the device hashes it, in one buffer.
QByteArray hashText(const std::vector<TPacient> &patients)
{
    QByteArray text;
    for (const TPacient &patient : patients) {
        text += QByteArray::fromStdString(patient.toHashText());
    }
    return text;
}

double timedMilliseconds(const std::function<void()> &work)
{
    const auto before = Clock::now();
    work();
    return Milliseconds(Clock::now() - before).count();
}

void measureList(BenchReport &report, std::size_t count, std::uint16_t emptyDevicePort, std::uint16_t notificationPort)
{
    const std::vector<TPacient> patients = makePatients(count);
    DeviceThread device(loopbackSettings(), false);
    device.device().loadPatients(patients);
    device.run([&] { device.device().start(); });
    const std::uint16_t port = device.device().tcpPort();
    registerWithDevice(port, notificationPort);

    const ExchangeResult list = loopbackExchange(port, kGetPatients, true);
    if (!list.closed || !list.head.starts_with(kListReplyHead)) {
        throw std::runtime_error("GETPATIENTS failed: " + list.head);
    }
    LineReplyServer prepared(std::make_shared<const std::string>(list.all));
    report.line(std::to_string(count) + " patients: PATIENTLIST reply of " + std::to_string(list.bytes) + " bytes");

    const Pair ping = alternate(RequestLoad{ port, kPing, kPingReplyHead, 0, 1, kRoundDuration },
        RequestLoad{ emptyDevicePort, kPing, kPingReplyHead, 0, 1, kRoundDuration });
    report.line("  PING, unchanged list: " + Pair::describe(ping.measured) + "; at 0 patients "
        + Pair::describe(ping.reference) + "; ratio " + fixed(ping.ratio(), 2));
    if (count == 100000) {
        report.atLeast("PING on an unchanged list at 100000 patients over 0 patients", ping.ratio(), 0.8);
    }

    const Pair getPatients = alternate(RequestLoad{ port, kGetPatients, kListReplyHead, list.bytes, 1, kRoundDuration },
        RequestLoad{ prepared.port(), kGetPatients, kListReplyHead, list.bytes, 1, kRoundDuration });
    report.line("  GETPATIENTS: " + Pair::describe(getPatients.measured) + "; prepared buffer "
        + Pair::describe(getPatients.reference) + "; ratio " + fixed(getPatients.ratio(), 2));
    report.atLeast(
        "GETPATIENTS over a prepared buffer at " + std::to_string(count) + " patients", getPatients.ratio(), 0.5);

    // A change, then the PING that has to hash the changed list; an unchanged PING after it shows
    // what a round trip costs without hashing, and the MD5 of the list's hash text in this process
    // right after it is the baseline. These are costs of a few milliseconds, and on this box any of
    // them may be preempted for a whole time slice of another program (4 ms and more), which a
    // median of a few dozen does not always hide: the goal takes the fastest of each, the least
    // disturbed, and the medians are printed beside them.
    const std::int32_t changedId = static_cast<std::int32_t>(count / 2);
    const QByteArray listText = hashText(device.device().patients());
    std::vector<double> firstPings, unchangedPings, md5s;
    for (int i = 0; i < kChanges; ++i) {
        const std::string update = "{\"type\":\"UPDATEPATIENT\",\"patient\":{\"id\":" + std::to_string(changedId)
            + ",\"lastName\":\"Zmena" + std::to_string(i) + "\"}}\n";
        const ExchangeResult updated = loopbackExchange(port, update);
        if (!updated.closed || updated.head != "{\"type\":\"OK\"}") {
            throw std::runtime_error("UPDATEPATIENT failed: " + updated.head);
        }
        for (auto *times : { &firstPings, &unchangedPings }) {
            times->push_back(timedMilliseconds([&] {
                const ExchangeResult pinged = loopbackExchange(port, kPing);
                if (!pinged.closed || !pinged.head.starts_with(kPingReplyHead)) {
                    throw std::runtime_error("PING failed: " + pinged.head);
                }
            }));
        }
        md5s.push_back(timedMilliseconds([&] {
            if (QCryptographicHash::hash(listText, QCryptographicHash::Md5).size() != 16) {
                throw std::runtime_error("MD5 failed");
            }
        }));
    }
    const auto fastest = [](const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); };
    const double ratio = fastest(firstPings) / fastest(md5s);
    report.line("  first PING after a change: fastest " + fixed(fastest(firstPings), 3) + " ms, median "
        + fixed(median(firstPings), 3) + " ms; the next PING " + fixed(fastest(unchangedPings), 3) + " ms, median "
        + fixed(median(unchangedPings), 3) + " ms; MD5 of the hash text in process " + fixed(fastest(md5s), 3)
        + " ms, median " + fixed(median(md5s), 3) + " ms");
    report.line("    ratio " + fixed(ratio, 2) + " (medians " + fixed(median(firstPings) / median(md5s), 2)
        + "); what the change adds to the round trip: "
        + fixed((fastest(firstPings) - fastest(unchangedPings)) / fastest(md5s), 2) + " MD5s");
    report.atMost("first PING after a change over the MD5 at " + std::to_string(count) + " patients", ratio, 2.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    BenchReport report("PING and GETPATIENTS with long patient lists");
    try {
        LineReplyServer notifications(std::make_shared<const std::string>());
        DeviceThread empty(loopbackSettings());
        registerWithDevice(empty.device().tcpPort(), notifications.port());
        for (const std::size_t count : kPatientCounts) {
            measureList(report, count, empty.device().tcpPort(), notifications.port());
        }
    } catch (const std::exception &error) {
        report.line(std::string("benchmark failed: ") + error.what());
        report.summary();
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
