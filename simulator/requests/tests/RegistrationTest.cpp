/*
 * Table-driven and threaded tests of how REGISTER, UNREGISTER and SETQUEUES change the client
 * registry, each request served through ServiceParts::serve from a given peer address. A Step is
 * one request with its expected reply and its exact log lines; expectStep serves it and checks
 * both. entries() flattens the registry snapshot into comparable Entry values for the check made
 * after every step of a case has run. Each case gets a fresh ServiceParts, so registry contents
 * carry over only between the steps of one case. The concurrent test runs clients, each on its own
 * address, against a reader walking the registry, then checks the final entries and the log
 * counts.
 */
#include "requests/tests/ServiceParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kelvara::sim {

namespace {

const std::string kOk = R"({"type":"OK"})";
const std::string kNotRegistered = R"({"type":"NOK","message":"Klient neni zaregistrovan","code":"3"})";
const std::string kNoReply = "";
const std::string kRegisterLine = "Register request received";
const std::string kUnregisterLine = "Unregister request received";
const std::string kSetQueuesLine = "Set queues request received";

// One request sent from the address `from`, with the reply it must get and the log lines it must
// add, compared in order.
struct Step {
    std::string from;
    std::string request;
    std::string reply; // kNoReply: the request fails without one
    std::vector<std::string> lines;
};

// A registry entry cut down to the compared fields; the defaulted == compares ip, port and the
// queues element by element, so duplicate queues and their order both count.
struct Entry {
    std::string ip;
    std::int32_t port;
    std::vector<std::int32_t> queues;
    bool operator==(const Entry &) const = default;
};

// `steps` run in order on one ServiceParts; `registry` is the expected result in snapshot order.
struct RegistrationCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<Entry> registry;
};

// Keeps the snapshot's order, which is the order the cases write their expected registries in.
std::vector<Entry> entries(const ClientRegistry &registry)
{
    std::vector<Entry> entries;
    for (const auto &client : registry.snapshot()) {
        entries.push_back({ client.ip, client.port, client.queues });
    }
    return entries;
}

void expectStep(ServiceParts &parts, const Step &step)
{
    const ServiceParts::Served served = parts.serve(step.request, step.from);
    // value_or maps a missing reply to kNoReply so the text can be compared, and the next check
    // then demands a reply exactly when one is expected, so a delivered empty reply would still
    // fail.
    EXPECT_EQ(served.reply.value_or(kNoReply), step.reply) << step.request;
    EXPECT_EQ(served.reply.has_value(), step.reply != kNoReply) << step.request;
    // Lines are compared as a whole vector, so an extra, missing or reordered log line fails the
    // step.
    EXPECT_EQ(served.lines, step.lines) << step.request;
}

Step registerClient(const std::string &from, const std::string &members, const std::string &logged)
{
    // `members` is spliced between the comma after "type" and the closing brace, so it must begin
    // with a quoted key and end without a comma.
    return { from, R"({"type":"REGISTER",)" + members + "}", kOk, { kRegisterLine, "Client registered: " + logged } };
}

const std::string kA = "127.0.0.1";
const std::string kB = "127.0.0.2";

TEST(Registration, EdgeCasesChangeTheRegistryAsExpected)
{
    const std::string getState = R"({"type":"GETSTATE"})";
    const std::string stateNormal = R"({"type":"STATE","state":"normal"})";
    // The cases pin down the parsing rules: queue items "2" and true are read as 2 and 1 and
    // duplicates are kept; a port given as "5000" is accepted and 70000 is stored as it is; each
    // faulty REGISTER still logs its received line but gets no reply and adds nothing; and two
    // entries from one address are kept side by side, with UNREGISTER and SETQUEUES acting only on
    // the first one added.
    const std::vector<RegistrationCase> cases = {
        { "queues empty, then served",
            { registerClient(kA, R"("port":5000,"queues":[])", "127.0.0.1:5000"),
                { kA, getState, stateNormal, { "Get state request received" } } },
            { { kA, 5000, {} } } },
        { "queues duplicated and read as integers",
            { registerClient(kA, R"("port":5000,"queues":[1,1,"2",true,-3])", "127.0.0.1:5000") },
            { { kA, 5000, { 1, 1, 2, 1, -3 } } } },
        { "port as a string", { registerClient(kA, R"("port":"5000","queues":[1,2])", "127.0.0.1:5000") },
            { { kA, 5000, { 1, 2 } } } },
        { "port out of the port range", { registerClient(kA, R"("queues":[],"port":70000)", "127.0.0.1:70000") },
            { { kA, 70000, {} } } },
        { "faulty REGISTER adds nothing",
            { { kA, R"({"type":"REGISTER","port":5000})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","queues":[1]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000.0,"queues":[1]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":null,"queues":[1]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":"50a","queues":[1]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000,"queues":"1"})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000,"queues":{"a":1}})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000,"queues":[1,null]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000,"queues":[1,2.5]})", kNoReply, { kRegisterLine } },
                { kA, R"({"type":"REGISTER","port":5000,"queues":[[1]]})", kNoReply, { kRegisterLine } },
                { kA, getState, kNotRegistered, { "Get state request received" } } },
            {} },
        { "twice from one address, then one UNREGISTER removes the older",
            { registerClient(kA, R"("port":5000,"queues":[1])", "127.0.0.1:5000"),
                registerClient(kA, R"("port":6000,"queues":[2])", "127.0.0.1:6000"),
                registerClient(kB, R"("port":5000,"queues":[3])", "127.0.0.2:5000"),
                { kA, R"({"type":"UNREGISTER"})", kOk, { kUnregisterLine, "Client unregistered: 127.0.0.1:5000" } },
                { kA, getState, stateNormal, { "Get state request received" } } },
            { { kA, 6000, { 2 } }, { kB, 5000, { 3 } } } },
        { "UNREGISTER from an unregistered address",
            { registerClient(kB, R"("port":5000,"queues":[])", "127.0.0.2:5000"),
                { kA, R"({"type":"UNREGISTER"})", kNotRegistered, { kUnregisterLine } } },
            { { kB, 5000, {} } } },
        { "SETQUEUES replaces the first entry's queues, then empties them",
            { registerClient(kA, R"("port":5000,"queues":[1,2])", "127.0.0.1:5000"),
                registerClient(kA, R"("port":6000,"queues":[3])", "127.0.0.1:6000"),
                { kA, R"({"type":"SETQUEUES","queues":[7]})", kOk, { kSetQueuesLine } },
                { kB, R"({"type":"SETQUEUES","queues":[8]})", kNotRegistered, { kSetQueuesLine } } },
            { { kA, 5000, { 7 } }, { kA, 6000, { 3 } } } },
        { "SETQUEUES with an empty list",
            { registerClient(kA, R"("port":5000,"queues":[1,2])", "127.0.0.1:5000"),
                { kA, R"({"type":"SETQUEUES","queues":[]})", kOk, { kSetQueuesLine } } },
            { { kA, 5000, {} } } },
        { "faulty SETQUEUES leaves the queues unchanged",
            { registerClient(kA, R"("port":5000,"queues":[1,2])", "127.0.0.1:5000"),
                { kA, R"({"type":"SETQUEUES","queues":[8,9,"x"]})", kNoReply, { kSetQueuesLine } },
                { kA, R"({"type":"SETQUEUES","queues":[8,null]})", kNoReply, { kSetQueuesLine } },
                { kA, R"({"type":"SETQUEUES","queues":7})", kNoReply, { kSetQueuesLine } },
                { kA, R"({"type":"SETQUEUES"})", kNoReply, { kSetQueuesLine } } },
            { { kA, 5000, { 1, 2 } } } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh ServiceParts per case starts with an empty registry and the Normal state.
        ServiceParts parts;
        for (const auto &step : c.steps) {
            expectStep(parts, step);
        }
        EXPECT_EQ(entries(parts.registry), c.registry);
    }
}

// A client registered through REGISTER is served the registered-only requests until its
// UNREGISTER; the operator's state changes in between are what GETSTATE then tells.
TEST(Registration, RegisteredClientIsServedUntilItUnregisters)
{
    ServiceParts parts;
    // Every request in this test comes from kA.
    const auto step = [&](const std::string &request, const std::string &reply, std::vector<std::string> lines) {
        expectStep(parts, { kA, request, reply, std::move(lines) });
    };
    const std::string stateLine = "Get state request received";
    // Before registration, GETSTATE is refused, yet its received line is still logged.
    step(R"({"type":"GETSTATE"})", kNotRegistered, { stateLine });
    expectStep(parts, registerClient(kA, R"("port":44444,"queues":[0])", "127.0.0.1:44444"));
    step(R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"normal"})", { stateLine });
    // STOP moves the state to break and the log names only the caller's address, not its port.
    step(R"({"type":"STOP"})", kOk, { "Stop request received", "State set to break by STOP from 127.0.0.1" });
    step(R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"break","until":"0"})", { stateLine });
    // The state is set directly, not through a request, to show that GETSTATE reports whatever the
    // state holds.
    parts.state.set(OperatingState::Off);
    step(R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"off"})", { stateLine });
    // ENDSTOP returns the state to normal from off as well as from break.
    step(R"({"type":"ENDSTOP"})", kOk, { "Endstop request received", "State set to normal by ENDSTOP from 127.0.0.1" });
    EXPECT_EQ(stateText(parts.state.get()), "normal");
    // LOG is answered OK and adds no line.
    step(R"({"type":"LOG","message":"anything"})", kOk, {});
    step(R"({"type":"UNREGISTER"})", kOk, { kUnregisterLine, "Client unregistered: 127.0.0.1:44444" });
    // After UNREGISTER the same STOP is refused after its received line, so the state stays
    // normal.
    step(R"({"type":"STOP"})", kNotRegistered, { "Stop request received" });
    EXPECT_EQ(stateText(parts.state.get()), "normal");
    EXPECT_EQ(parts.registry.count(), 0u);
}

// Clients on threads of their own register, change queues and unregister while readers walk the
// registry as notifications and the registration check do.
TEST(Registration, ConcurrentRequestsKeepTheRegistryConsistent)
{
    ServiceParts parts;
    constexpr int kClients = 8;
    constexpr int kRounds = 40;
    // Mismatches from every thread are summed here and checked once after all joins, since EXPECT
    // calls are not made on the worker threads.
    std::atomic<int> faults = 0;
    std::atomic<bool> finished = false;

    // Each client has an address of its own; its rounds end with the registry holding its
    // 127.0.0.x:3000+t entry only, whatever the other clients do meanwhile.
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
            const std::string from = "127.0.0." + std::to_string(10 + t);
            const auto expect = [&](const std::string &request, const std::string &reply) {
                faults += parts.serve(request, from).reply == reply ? 0 : 1;
            };
            for (int round = 0; round < kRounds; ++round) {
                const std::string n = std::to_string(round);
                // Two REGISTERs from one address make two entries, on ports 1000 and 2000.
                expect(R"({"type":"REGISTER","port":1000,"queues":[)" + n + "]}", kOk);
                expect(R"({"type":"REGISTER","port":2000,"queues":[]})", kOk);
                // SETQUEUES [n,n] acts on the port-1000 entry only.
                expect(R"({"type":"SETQUEUES","queues":[)" + n + "," + n + "]}", kOk);
                expect(R"({"type":"GETSTATE"})", R"({"type":"STATE","state":"normal"})");
                // The first two UNREGISTERs remove one entry each; the third must be refused,
                // proving that none removed both.
                expect(R"({"type":"UNREGISTER"})", kOk);
                expect(R"({"type":"UNREGISTER"})", kOk);
                expect(R"({"type":"UNREGISTER"})", kNotRegistered);
            }
            // The last REGISTER, on port 3000+t with queues [t], is the only entry a client leaves
            // behind.
            expect(R"({"type":"REGISTER","port":)" + std::to_string(3000 + t) + R"(,"queues":[)" + std::to_string(t)
                    + "]}",
                kOk);
        });
    }
    // Every address seen must be on port 1000, 2000 or 3000 and up; FindRegisteredClient may find
    // nothing because the entry was removed meanwhile, but whatever it finds must carry the same
    // ip.
    std::thread reader([&] {
        while (!finished) {
            for (const auto &[ip, port] : parts.registry.addresses()) {
                faults += port == 1000 || port == 2000 || port >= 3000 ? 0 : 1;
                const auto found = parts.registry.FindRegisteredClient(ip);
                faults += !found.HasValue() || found.Value()->ip == ip ? 0 : 1;
            }
        }
    });
    for (auto &client : clients) {
        client.join();
    }
    // Set only after every client has joined, so the reader runs across the whole workload.
    finished = true;
    reader.join();

    EXPECT_EQ(faults.load(), 0);
    auto seen = entries(parts.registry);
    // Threads append in any order; sorting by port puts client t at index t, since its port is
    // 3000+t.
    std::sort(seen.begin(), seen.end(), [](const Entry &a, const Entry &b) { return a.port < b.port; });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kClients));
    for (int t = 0; t < kClients; ++t) {
        EXPECT_EQ(seen[t], (Entry{ "127.0.0." + std::to_string(10 + t), 3000 + t, { t } }));
    }
    // Two REGISTERs per round plus the final one: 8 × (40 × 2 + 1) = 648 lines.
    EXPECT_EQ(parts.log.count(kRegisterLine), static_cast<std::size_t>(kClients * (kRounds * 2 + 1)));
    // Three UNREGISTERs per round, the refused one included: 8 × 40 × 3 = 960 lines.
    EXPECT_EQ(parts.log.count(kUnregisterLine), static_cast<std::size_t>(kClients * kRounds * 3));
}

} // namespace

} // namespace kelvara::sim
