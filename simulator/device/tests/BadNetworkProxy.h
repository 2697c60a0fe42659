#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

// A bad network between two programs on 127.0.0.1: listens on a port of its own and forwards every
// connection to `targetPort`, both ways, but at random (a generator with a given start, so that a failing run
// can be named) it holds a connection back for a while, closes it midway, resets it, or passes its
// first bytes on one at a time. Each connection is served on a thread of its own, within a time
// limit; the proxy notes what it read from the connecting side and whether that reached the other
// side whole, so that a test can tell the losses that it made from those of the programs.
class BadNetworkProxy
{
public:
    enum class Fault { None, Delay, Cut, Reset, Trickle };

    // The chance of each fault for a connection; what is left is the chance of none.
    struct Chances {
        double delay = 0;
        double cut = 0;
        double reset = 0;
        double trickle = 0;
    };

    // What became of one connection.
    struct Record {
        Fault fault = Fault::None;
        // The fault was made: a cut or reset that came before the end of the connection's bytes.
        bool faultMade = false;
        std::string fromSource; // the bytes read from the connecting side
        bool sourceEnded = false; // the connecting side ended its bytes with end-of-stream
        // The connecting side's bytes were written to the target, which then got end-of-stream, and
        // no fault or failure struck either direction: nothing was lost on the way.
        bool forwardedWhole = false;
    };

    BadNetworkProxy(std::uint16_t targetPort, std::uint32_t randomStart, Chances chances);
    // Stops accepting and waits for the connections under way (each ends within its time limit).
    ~BadNetworkProxy();

    BadNetworkProxy(const BadNetworkProxy &) = delete;
    BadNetworkProxy &operator=(const BadNetworkProxy &) = delete;

    std::uint16_t port() const { return m_port; }

    // Waits until every accepted connection has ended, at most `limit`; whether they have.
    bool waitIdle(std::chrono::milliseconds limit);
    // The connections that have ended, in the order they ended.
    std::vector<Record> records() const;

    static const char *faultName(Fault fault);

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done = false;
    };

    void acceptLoop();
    void serve(int source, Fault fault, std::uint32_t draw);
    Fault drawFault(std::uint32_t &draw);
    void reapFinished();

    const std::uint16_t m_targetPort;
    const Chances m_chances;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_active = 0;

    mutable std::mutex m_mutex;
    std::mt19937 m_random;
    std::vector<Record> m_records;
    std::list<Worker> m_workers; // touched by the accepting thread only, and by the destructor after it
    std::thread m_acceptor;
};

} // namespace kelvara::sim
