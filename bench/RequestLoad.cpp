/*
 * Runs `clients` threads that each make one new loopback exchange per request until a shared
 * deadline or maxPerClient requests. It then merges their latencies into a rate, a median, a 99th
 * percentile, and the process CPU per answered request. A latch holds every thread until the start
 * time is set, so all of them measure against one start.
 */
#include "RequestLoad.h"

#include "LoopbackExchange.h"

#include <algorithm>
#include <ctime>
#include <latch>
#include <thread>
#include <vector>

namespace kelvara::sim {

namespace {

double percentile(std::vector<double> &sorted, double fraction)
{
    if (sorted.empty()) {
        return 0;
    }
    // Nearest rank with rounding: with 100 latencies, 0.99 gives 0.99 × 99 + 0.5 = 98.51, which is
    // index 98, and 0.50 gives index 50.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

// Counts every thread of this process, the client threads included, not just the calling thread.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

LoadFigures RequestLoad::run() const
{
    using Clock = std::chrono::steady_clock;
    struct ClientFigures {
        std::vector<double> latenciesMs;
        std::size_t failed = 0;
    };
    std::vector<ClientFigures> perClient(static_cast<std::size_t>(clients));
    // The extra count is the main thread, which arrives only after writing start; the latch makes
    // that write visible to every client thread.
    std::latch ready(clients + 1);
    Clock::time_point start;
    std::vector<std::thread> threads;
    threads.reserve(perClient.size());
    for (auto &figures : perClient) {
        threads.emplace_back([&, &figures = figures] {
            // The cap keeps a very large maxPerClient from reserving that many slots.
            figures.latenciesMs.reserve(std::min<std::size_t>(maxPerClient, 65536));
            ready.arrive_and_wait();
            const Clock::time_point end = start + duration;
            for (std::size_t i = 0; i < maxPerClient && Clock::now() < end; ++i) {
                const auto before = Clock::now();
                const ExchangeResult result = loopbackExchange(port, request);
                const std::chrono::duration<double, std::milli> took = Clock::now() - before;
                // A failed exchange is counted but adds nothing to the rate or the latencies.
                const bool good = result.closed && result.head.starts_with(expectedHead)
                    && (expectedBytes == 0 || result.bytes == expectedBytes);
                if (good) {
                    figures.latenciesMs.push_back(took.count());
                } else {
                    ++figures.failed;
                }
            }
        });
    }
    const double cpuBefore = processCpuSeconds();
    start = Clock::now();
    ready.arrive_and_wait();
    for (auto &thread : threads) {
        thread.join();
    }
    // The time runs until the last thread ends, so a request that runs past the deadline lengthens
    // it.
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    const double cpu = processCpuSeconds() - cpuBefore;

    LoadFigures result;
    std::vector<double> latencies;
    for (auto &figures : perClient) {
        result.failed += figures.failed;
        latencies.insert(latencies.end(), figures.latenciesMs.begin(), figures.latenciesMs.end());
    }
    std::sort(latencies.begin(), latencies.end());
    result.answered = latencies.size();
    result.requestsPerSecond = static_cast<double>(result.answered) / elapsed.count();
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    // With no answers the figure is 0, not a division by zero.
    result.cpuUsPerRequest = result.answered == 0 ? 0 : cpu * 1e6 / static_cast<double>(result.answered);
    return result;
}

} // namespace kelvara::sim
