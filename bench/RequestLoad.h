#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvara::sim {

// What a run of requests gave: the rate and the latencies a client saw.
struct LoadFigures {
    std::size_t answered = 0; // replies that passed the check
    std::size_t failed = 0; // requests with no reply, or a reply that failed the check
    double requestsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    // Processor time of the whole process (clients and server) per answered request: steadier than
    // the rate on a busy machine, and the clients' share is the same for every server.
    double cpuUsPerRequest = 0;
};

// Runs `clients` threads at once, each sending `request` on a fresh connection to 127.0.0.1:`port`
// again and again (connect, write, read until the server closes), until `duration` has passed or
// each has made `maxPerClient` requests. A reply counts as answered when it starts with
// `expectedHead` and, when `expectedBytes` is not 0, has exactly that many bytes.
struct RequestLoad {
    std::uint16_t port = 0;
    std::string request;
    std::string expectedHead;
    std::size_t expectedBytes = 0;
    int clients = 1;
    std::chrono::milliseconds duration{ 1000 };
    std::size_t maxPerClient = 200000;

    LoadFigures run() const;
};

} // namespace kelvara::sim
