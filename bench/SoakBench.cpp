// A long run of mixed traffic against one device: 8 clients send PING, GETSTATE, GETPATIENTS,
// UPDATEPATIENT and SETQUEUES, one of them also REGISTER and UNREGISTER; the device notifies live
// listeners and listeners whose ports are closed; the operator changes the state and adds patients
// from a thread of its own. Resident memory is sampled throughout.
// Prints the rate of the first and of the last segment (a million requests; a tenth of a run shorter
// than two million) and their ratio, the resident memory after the first segment and at the end, and whether
// anything was lost: every update stored, every live listener told of every change, and what the
// live listeners got from the operator's changes against what the device reports delivered.
// Usage: soak_bench [REQUESTS] (default 10,000,000).
#include "BenchReport.h"
#include "LoopbackExchange.h"
#include "ResidentMemory.h"
#include "common/JsonParser.h"
#include "device/tests/DeviceThread.h"
#include "device/tests/TestServer.h"
#include "net/AllocatorArenas.h"
#include "testsupport/LoopbackListener.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kelvara;
using namespace kelvara::sim;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The run's length when no count is given on the command line.
constexpr std::uint64_t kDefaultRequests = 10'000'000;
// The segment length from two million requests on; shorter runs use a tenth of the run instead.
constexpr std::uint64_t kSegment = 1'000'000;
// Fewer requests make segments too short to time.
constexpr std::uint64_t kMinimumRequests = 10'000;
// Also the operator's index in a listener's counts, and the count of clients that the listener can
// tell apart by the single digit after "c" in a reason, so it must stay at most 10.
constexpr int kClients = 8;
// Each client updates only its own patients, so the last update a client had confirmed is what the
// device must hold for that patient at the end.
constexpr int kPatientsPerClient = 6;
constexpr int kLiveListeners = 4;
// Registered on ports that nothing listens on, so every notification to them should fail to be
// delivered.
constexpr int kDeadListeners = 2;
constexpr auto kStateEvery = 100ms;
// On a turn when an add is due, the add takes the place of that turn's state change.
constexpr auto kAddEvery = 2s;
// How long one exchange may wait for its reply before it counts as failed.
constexpr auto kReplyLimit = 10s;

// Counts what a live listener receives, by who caused it: client c's updates (index c), the
// operator's changes (index kClients), anything that is no whole notification (index kClients + 1).
class CountingListener
{
public:
    // The socket and port are set before the thread starts, because run() reads the socket from
    // its first turn.
    CountingListener()
    {
        const testing::LoopbackListener listener
            = testing::listenOnLoopback(512, "a listener cannot listen on 127.0.0.1");
        m_socket = listener.socket;
        m_port = listener.port;
        m_thread = std::thread([this] { run(); });
    }

    // The accept loop sees the flag within a 20 ms poll, but a connection already being read holds
    // the join for up to its 5 s limit; the socket is closed only after the join, since the thread
    // still polls it until then.
    ~CountingListener()
    {
        m_stopping = true;
        m_thread.join();
        ::close(m_socket);
    }

    std::uint16_t port() const { return m_port; }
    // Each slot is atomic, so this can be read while the thread still counts.
    std::uint64_t count(int index) const { return m_counts[static_cast<std::size_t>(index)]; }
    // Sums every slot, the broken ones included; the slots are read one by one, so it is no single
    // snapshot while arrivals continue.
    std::uint64_t total() const
    {
        std::uint64_t total = 0;
        for (const auto &count : m_counts) {
            total += count;
        }
        return total;
    }

private:
    // Takes one connection at a time as one notification: it reads until the peer closes or 5 s
    // pass, then counts the bytes once by their sender.
    void run()
    {
        std::string bytes;
        char buffer[4096];
        while (!m_stopping) {
            pollfd waiting{ m_socket, POLLIN, 0 };
            // The short poll lets the destructor's flag be seen soon when nothing connects.
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int peer = ::accept(m_socket, nullptr, nullptr);
            if (peer < 0) {
                continue;
            }
            bytes.clear();
            const auto deadline = Clock::now() + 5s;
            bool ended = false;
            while (!ended && Clock::now() < deadline) {
                pollfd ready{ peer, POLLIN, 0 };
                if (::poll(&ready, 1, 20) <= 0) {
                    continue;
                }
                const ssize_t received = ::recv(peer, buffer, sizeof buffer, 0);
                if (received <= 0) {
                    // Only an orderly close (0) makes the bytes a whole notification; a receive
                    // error, like the 5 s limit, counts the arrival as broken.
                    ended = received == 0;
                    break;
                }
                bytes.append(buffer, static_cast<std::size_t>(received));
            }
            ::close(peer);
            m_counts[static_cast<std::size_t>(ended ? indexOf(bytes) : kClients + 1)] += 1;
        }
    }

    // A STATE message and an update whose reason starts with "op" count for the operator; an
    // update whose reason is "c<digit>..." with a digit below kClients counts for that client;
    // anything else, unparsable text included, is broken. Example: "c3-u17" gives 3, "c9-u1" gives
    // kClients + 1.
    static int indexOf(const std::string &bytes)
    {
        const auto message = parseJson(bytes);
        if (!message || !message->isObject()) {
            return kClients + 1;
        }
        const JsonValue *type = message->find("type");
        // Only the operator's thread changes the state; the clients send no state change.
        if (type != nullptr && type->text() == "STATE") {
            return kClients;
        }
        const JsonValue *patient = message->find("patient");
        const JsonValue *reason = patient != nullptr ? patient->find("visitReason") : nullptr;
        if (type == nullptr || type->text() != "UPDATEPATIENT" || reason == nullptr) {
            return kClients + 1;
        }
        // The operator's added patients carry a reason "op<turn>".
        if (reason->text().starts_with("op")) {
            return kClients;
        }
        // "c<client>-u<update>"
        if (reason->text().size() >= 2 && reason->text()[0] == 'c') {
            // Reads one digit only, so a reason such as "c12-u1" would be taken as client 1.
            const int client = reason->text()[1] - '0';
            if (client >= 0 && client < kClients) {
                return client;
            }
        }
        return kClients + 1;
    }

    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::array<std::atomic<std::uint64_t>, kClients + 2> m_counts{};
    std::thread m_thread;
};

// Binds port 0 on loopback to have the system pick a free port, then closes the socket without
// listening, so a connection to that port is refused.
std::uint16_t closedPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// The traffic of one client: its share of the requests, in a fixed mix of 50.
struct ClientTraffic {
    int index = 0;
    // This client's share of the run's requests.
    std::uint64_t requests = 0;
    std::vector<int> patientIds;
    // Overwritten by each later confirmed update, so it holds the number of the last one, the one
    // the device must have stored.
    std::map<int, int> lastUpdate; // by patient: the last update the device confirmed
    std::uint64_t updates = 0;
    // Requests with no closed reply or an unexpected head; only the first is kept as text.
    std::uint64_t failed = 0;
    std::string firstFailure;
};

// Client 0 keeps its own model of the registry's order: only it registers and unregisters. Before
// removing the first entry (UNREGISTER takes the first of the address) it registers that entry's
// port again at the end, so that every listener keeps at least one entry all the time.
struct RegistryOrder {
    // Front is the first entry of the registry as client 0 models it: the live listeners, then the
    // closed ports, in the order they were registered.
    std::deque<std::uint16_t> ports;
};

} // namespace

int main(int argc, char *argv[])
{
    limitAllocatorArenas(); // as the simulator does
    QCoreApplication application(argc, argv);
    // A count that is no number reads as 0 and so fails the minimum below.
    const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultRequests;
    if (total < kMinimumRequests) {
        std::fprintf(stderr, "usage: soak_bench [REQUESTS] (at least %llu; default %llu)\n",
            static_cast<unsigned long long>(kMinimumRequests), static_cast<unsigned long long>(kDefaultRequests));
        // Exit code 2 marks a usage error, apart from a failed benchmark.
        return 2;
    }
    // A million from two million on; a shorter run is timed in tenths.
    const std::uint64_t segment = total >= 2 * kSegment ? kSegment : total / 10;
    BenchReport report("Soak: " + std::to_string(total) + " mixed requests from " + std::to_string(kClients)
        + " clients, notifications and the operator's changes alongside");
    try {
        // The device runs on its own thread until this object goes at the end of the try block.
        DeviceThread device(loopbackSettings());
        SimulatedDevice &simulated = device.device();
        const std::uint16_t port = simulated.tcpPort();

        std::vector<ClientTraffic> traffic(kClients);
        for (int c = 0; c < kClients; ++c) {
            traffic[static_cast<std::size_t>(c)].index = c;
            traffic[static_cast<std::size_t>(c)].requests
                = total / kClients + (static_cast<std::uint64_t>(c) < total % kClients ? 1 : 0);
            for (int p = 0; p < kPatientsPerClient; ++p) {
                TPacient patient;
                patient.jmeno = "Soak" + std::to_string(c);
                // The ids come from the device, which gives each added patient its own.
                traffic[static_cast<std::size_t>(c)].patientIds.push_back(simulated.addPatient(patient).patient.id);
            }
        }
        std::vector<std::unique_ptr<CountingListener>> live;
        RegistryOrder order;
        for (int l = 0; l < kLiveListeners; ++l) {
            live.push_back(std::make_unique<CountingListener>());
            // Registered one by one and pushed in the same order, so the model matches the
            // device's registry.
            registerWithDevice(port, live.back()->port());
            order.ports.push_back(live.back()->port());
        }
        std::vector<std::uint16_t> dead;
        for (int d = 0; d < kDeadListeners; ++d) {
            dead.push_back(closedPort());
            registerWithDevice(port, dead.back());
            order.ports.push_back(dead.back());
        }

        std::atomic<std::uint64_t> done = 0;
        // Set only after every client thread has joined; the sampler and the operator stop on it.
        std::atomic<bool> clientsDone = false;
        // Samples: the time at each segment's boundary and the resident memory there.
        std::vector<Clock::time_point> boundaries{ Clock::now() };
        std::vector<std::size_t> memory{ residentBytes() };
        // The log's own storage at the same moments: it grows until the log keeps its most entries.
        std::vector<std::size_t> logBytes{ simulated.journal().storageBytes() };
        // Written only by the sampler and read only after it has joined.
        std::size_t peakMemory = memory.front();
        // Checks every 5 ms; when the count has passed the next boundary, it records the time,
        // resident memory and log storage there. A boundary crossed between checks is recorded
        // late, and when two are crossed at once the second waits for the next check.
        std::thread sampler([&] {
            std::uint64_t next = segment;
            while (!clientsDone) {
                const std::uint64_t now = done.load();
                peakMemory = std::max(peakMemory, residentBytes());
                if (now >= next) {
                    boundaries.push_back(Clock::now());
                    memory.push_back(residentBytes());
                    logBytes.push_back(simulated.journal().storageBytes());
                    next += segment;
                }
                std::this_thread::sleep_for(5ms);
            }
        });

        // The operator: a state change every kStateEvery, a patient added every kAddEvery, each with
        // what the device reports of its delivery.
        std::map<std::uint16_t, std::uint64_t> operatorDelivered;
        // Counts every turn, add or state change, each of which every live listener should receive
        // once.
        std::uint64_t operatorChanges = 0;
        std::uint64_t operatorDeadDelivered = 0;
        // Runs beside the clients until they are done; the operator's figures are read only after
        // it has joined.
        std::thread operatorThread([&] {
            auto nextAdd = Clock::now() + kAddEvery;
            for (int i = 0; !clientsDone; ++i) {
                std::this_thread::sleep_for(kStateEvery);
                DeliveryReport delivery;
                if (Clock::now() >= nextAdd) {
                    nextAdd += kAddEvery;
                    TPacient patient;
                    patient.duvod = "op" + std::to_string(i);
                    delivery = simulated.addPatient(patient).delivery;
                } else {
                    // Alternates by turn parity between Break and Normal, so each state change
                    // notifies.
                    delivery = simulated.setState(i % 2 == 0 ? OperatingState::Break : OperatingState::Normal);
                }
                ++operatorChanges;
                for (const DeliveryOutcome &outcome : delivery.outcomes) {
                    // Counts only Delivered outcomes, by listener port; any of them to a closed
                    // port is a delivery that should not have happened.
                    if (outcome.verdict == ListenerVerdict::Delivered) {
                        const auto to = static_cast<std::uint16_t>(outcome.client.port);
                        operatorDelivered[to] += 1;
                        operatorDeadDelivered += std::find(dead.begin(), dead.end(), to) != dead.end() ? 1 : 0;
                    }
                }
            }
        });

        std::vector<std::thread> clients;
        for (ClientTraffic &client : traffic) {
            // Each thread writes only its own ClientTraffic, read after all have joined.
            clients.emplace_back([&, &client = client] {
                const auto check = [&](const std::string &request, const char *head) {
                    // Every exchange counts toward done, failed or not, so the segment boundaries
                    // follow requests sent.
                    const ExchangeResult result = loopbackExchange(port, request, false, kReplyLimit);
                    done.fetch_add(1, std::memory_order_relaxed);
                    if (!result.closed || !result.head.starts_with(head)) {
                        // The post-increment is 0 only on the first failure, so only that one's
                        // request and reply head are kept.
                        if (client.failed++ == 0) {
                            client.firstFailure = request + " -> " + result.head;
                        }
                        return false;
                    }
                    return true;
                };
                int update = 0;
                for (std::uint64_t i = 0; i < client.requests; ++i) {
                    // The mix of 50: slot 0 an update, slot 1 GETPATIENTS, slots 2 and 3
                    // SETQUEUES, 4 to 16 GETSTATE (13), 17 to 49 PING (33).
                    const std::uint64_t slot = i % 50;
                    // Turns 250, 750 and so on of client 0 (slot 0) take two requests, so the turn
                    // needs room for the second within the client's share.
                    if (client.index == 0 && i % 500 == 250 && i + 1 < client.requests) {
                        // Registers the first entry's port again at the end, then removes the first.
                        const std::uint16_t first = order.ports.front();
                        check(R"({"type":"REGISTER","port":)" + std::to_string(first) + R"(,"queues":[1]})" + "\r\n",
                            R"({"type":"OK"})");
                        // Every listener shares the client's address, so this removes the front of
                        // the model, whose port was just registered again at the back.
                        check("{\"type\":\"UNREGISTER\"}\r\n", R"({"type":"OK"})");
                        order.ports.pop_front();
                        order.ports.push_back(first);
                        // Counts the second request of this turn, keeping the client's total at
                        // its share.
                        ++i;
                    } else if (slot == 0) {
                        // Walks the client's own patients round robin; update is raised first, so
                        // reasons start at "-u1".
                        const int id = client.patientIds[static_cast<std::size_t>(update) % client.patientIds.size()];
                        ++update;
                        const std::string reason = "c" + std::to_string(client.index) + "-u" + std::to_string(update);
                        if (check(R"({"type":"UPDATEPATIENT","patient":{"id":)" + std::to_string(id)
                                    + R"(,"visitReason":")" + reason + R"("}})" + "\r\n",
                                R"({"type":"OK"})")) {
                            // Recorded only when the device answered OK, so failed updates never
                            // count as confirmed.
                            client.lastUpdate[id] = update;
                            ++client.updates;
                        }
                    } else if (slot == 1) {
                        check("{\"type\":\"GETPATIENTS\"}\r\n", R"({"type":"PATIENTLIST")");
                    } else if (slot <= 3) {
                        check(R"({"type":"SETQUEUES","queues":[1,2]})"
                              "\r\n",
                            R"({"type":"OK"})");
                    } else if (slot <= 16) {
                        check("{\"type\":\"GETSTATE\"}\r\n", R"({"type":"STATE")");
                    } else {
                        // A PING is answered with the patient list's hash, so that is the head
                        // checked.
                        check("{\"type\":\"PING\"}\r\n", R"({"type":"PATIENTHASH")");
                    }
                }
            });
        }
        for (std::thread &client : clients) {
            client.join();
        }
        // Taken before the flag, so a boundary filled in below is no later than the clients' end.
        const auto clientsEnded = Clock::now();
        clientsDone = true;
        sampler.join();
        operatorThread.join();
        // A boundary that the sampler had no time to see is where the clients ended.
        while (boundaries.size() - 1 < total / segment) {
            boundaries.push_back(clientsEnded);
            memory.push_back(residentBytes());
            logBytes.push_back(simulated.journal().storageBytes());
        }
        const std::size_t memoryAtEnd = residentBytes();
        const std::size_t logAtEnd = simulated.journal().storageBytes();
        // Both sequence numbers are inclusive, hence the + 1.
        const std::uint64_t logKept = simulated.journal().lastSeq() + 1 - simulated.journal().firstSeq();

        // Every delivery has returned before its request's reply, but the listeners read after that.
        std::uint64_t previous = 0;
        // Waits up to 300 turns of 100 ms, ending once the live listeners' total stays the same
        // over one turn.
        for (int i = 0; i < 300; ++i) {
            std::uint64_t arrived = 0;
            for (const auto &listener : live) {
                arrived += listener->total();
            }
            if (i > 0 && arrived == previous) {
                break;
            }
            previous = arrived;
            std::this_thread::sleep_for(100ms);
        }

        const double seconds = std::chrono::duration<double>(clientsEnded - boundaries.front()).count();
        // The last segment: the last whole one, ending at the last boundary.
        const std::size_t segments = static_cast<std::size_t>(total / segment);
        const double firstRate
            = static_cast<double>(segment) / std::chrono::duration<double>(boundaries[1] - boundaries[0]).count();
        const double lastRate = static_cast<double>(segment)
            / std::chrono::duration<double>(boundaries[segments] - boundaries[segments - 1]).count();
        const double memoryFirst = static_cast<double>(memory[1]);
        const double memoryEnd = static_cast<double>(memoryAtEnd);
        // Growth is measured from the end of the first segment, so start-up allocation does not
        // count.
        const double growth = (memoryEnd - memoryFirst) / memoryFirst * 100.0;

        std::uint64_t failed = 0;
        std::uint64_t updates = 0;
        std::uint64_t notStored = 0;
        std::map<int, std::string> stored;
        for (const TPacient &patient : simulated.patients()) {
            // A patient with no stored update keeps the reason it was added with.
            stored[patient.id] = patient.duvod;
        }
        for (const ClientTraffic &client : traffic) {
            failed += client.failed;
            updates += client.updates;
            if (client.failed > 0) {
                report.line("  client " + std::to_string(client.index) + " first failure: " + client.firstFailure);
            }
            for (const auto &[id, update] : client.lastUpdate) {
                // A confirmed patient missing from the device reads as an empty reason here and
                // counts as not stored.
                notStored += stored[id] == "c" + std::to_string(client.index) + "-u" + std::to_string(update) ? 0 : 1;
            }
        }
        std::uint64_t missedUpdates = 0;
        std::uint64_t operatorMismatch = 0;
        std::uint64_t broken = 0;
        std::uint64_t liveArrivals = 0;
        std::uint64_t operatorArrivals = 0;
        for (const auto &listener : live) {
            for (const ClientTraffic &client : traffic) {
                const std::uint64_t got = listener->count(client.index);
                // Counts per listener and client only a shortfall; extra arrivals do not make up
                // for another listener's loss.
                missedUpdates += got < client.updates ? client.updates - got : 0;
            }
            const std::uint64_t fromOperator = listener->count(kClients);
            operatorArrivals += fromOperator;
            const std::uint64_t reported = operatorDelivered[listener->port()];
            // Any difference either way between what this listener got from the operator and what
            // the device reported delivered to its port.
            operatorMismatch += fromOperator > reported ? fromOperator - reported : reported - fromOperator;
            // Every live listener stays registered all the time, so it should get every operator
            // change.
            operatorMismatch += fromOperator < operatorChanges ? operatorChanges - fromOperator : 0;
            broken += listener->count(kClients + 1);
            liveArrivals += listener->total();
        }
        std::uint64_t reportedLive = 0;
        for (const auto &listener : live) {
            // Reported deliveries to live ports, printed beside the arrivals.
            reportedLive += operatorDelivered[listener->port()];
        }

        report.line("  " + std::to_string(total) + " requests in " + fixed(seconds, 1) + " s ("
            + fixed(static_cast<double>(total) / seconds, 0) + " req/s); segments of " + std::to_string(segment));
        report.line("  first segment: " + fixed(firstRate, 0) + " req/s; last segment: " + fixed(lastRate, 0)
            + " req/s; ratio " + fixed(lastRate / firstRate, 3));
        report.line("  resident memory after the first segment: " + fixed(memoryFirst / 1048576.0, 1)
            + " MiB; at the end: " + fixed(memoryEnd / 1048576.0, 1) + " MiB; growth " + fixed(growth, 2) + " %; peak "
            + fixed(static_cast<double>(peakMemory) / 1048576.0, 1) + " MiB");
        std::string curve;
        for (std::size_t i = 1; i < memory.size(); ++i) {
            curve += (i > 1 ? " " : "") + fixed(static_cast<double>(memory[i]) / 1048576.0, 1);
        }
        report.line("  resident memory at each segment's end, MiB: " + curve);
        // Subtracts the log's own storage from resident memory at both moments, so the growth
        // shown is that of everything else.
        report.line("  the log: " + std::to_string(logKept) + " entries kept (at most "
            + std::to_string(simulated.journal().keep()) + "), " + fixed(logBytes[1] / 1048576.0, 1)
            + " MiB after the first segment, " + fixed(logAtEnd / 1048576.0, 1)
            + " MiB at the end; memory apart from it grew "
            + fixed((memoryEnd - logAtEnd - (memoryFirst - logBytes[1])) / (memoryFirst - logBytes[1]) * 100.0, 2)
            + " %");
        report.line("  updates confirmed: " + std::to_string(updates) + ", not stored as confirmed: "
            + std::to_string(notStored) + "; requests failed: " + std::to_string(failed));
        report.line("  operator changes: " + std::to_string(operatorChanges) + "; at the live listeners "
            + std::to_string(operatorArrivals) + ", reported delivered to them " + std::to_string(reportedLive)
            + ", reported delivered to closed ports " + std::to_string(operatorDeadDelivered));
        report.line("  notifications at the live listeners: " + std::to_string(liveArrivals)
            + "; updates some live listener missed: " + std::to_string(missedUpdates)
            + "; broken arrivals: " + std::to_string(broken));
        // The goals: the rate holds to 95 %, memory grows at most 5 %, and nothing fails, goes
        // unstored, missing or broken.
        report.atLeast("rate of the last segment over the first", lastRate / firstRate, 0.95);
        report.atMost("resident memory growth after the first segment, %", growth, 5.0);
        report.atMost("requests failed", static_cast<double>(failed), 0);
        report.atMost("confirmed updates not stored", static_cast<double>(notStored), 0);
        report.atMost("updates a live listener was not told of", static_cast<double>(missedUpdates), 0);
        report.atMost(
            "operator changes: live arrivals apart from reported deliveries", static_cast<double>(operatorMismatch), 0);
        report.atMost(
            "operator changes reported delivered to closed ports", static_cast<double>(operatorDeadDelivered), 0);
        report.atMost("broken arrivals at live listeners", static_cast<double>(broken), 0);
    } catch (const std::exception &error) {
        // A thrown error ends the run as a failure with its message in the report.
        report.line(std::string("benchmark failed: ") + error.what());
        return EXIT_FAILURE;
    }
    return report.summary() ? EXIT_SUCCESS : EXIT_FAILURE;
}
