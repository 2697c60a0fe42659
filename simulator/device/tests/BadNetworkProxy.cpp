#include "device/tests/BadNetworkProxy.h"

#include "testsupport/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

// A connection ends within this, whatever its fault: the programs' own time-outs are shorter.
constexpr auto kConnectionLimit = 8s;
// Every poll waits at most this long, so acceptLoop sees m_stopping, and serve its deadline,
// within 20 ms.
constexpr auto kPollSlice = 20ms;
// A delay is drawn between 5 and 150 ms.
constexpr auto kMaxDelay = 150ms;
// A trickle passes this many bytes of each direction one at a time; the rest goes on at once, so
// that a large reply does not take seconds.
constexpr std::size_t kTrickledBytes = 256;
// With 256 trickled bytes, this adds at least 128 ms per direction on top of the sends themselves.
constexpr auto kTrickleGap = 500us;
// A socket write that takes longer than this (a peer that stopped reading) ends the connection.
constexpr timeval kWriteLimit{ 2, 0 };

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A zero-timeout SO_LINGER makes close send a TCP reset instead of an orderly end-of-stream, so
// the peer sees the connection fail.
void closeWithReset(int socket)
{
    const linger abort{ 1, 0 };
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(socket);
}

// Sends until every byte is out. While trickledSoFar, which is kept per direction across calls, is
// under kTrickledBytes, a trickle sends one byte at a time, then sends the rest in full. A failed
// send, or one that times out under SO_SNDTIMEO, returns false. MSG_NOSIGNAL turns a closed peer
// into an error instead of SIGPIPE. A size of zero returns true at once.
bool writeAll(int socket, const char *bytes, std::size_t size, bool trickle, std::size_t &trickledSoFar)
{
    while (size > 0) {
        const bool oneByte = trickle && trickledSoFar < kTrickledBytes;
        const ssize_t sent = ::send(socket, bytes, oneByte ? 1 : size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
        if (oneByte) {
            ++trickledSoFar;
            std::this_thread::sleep_for(kTrickleGap);
        }
    }
    return true;
}

} // namespace

// One generator seeded with randomStart draws every connection's fault and seed in the order the
// connections are accepted. The same seed with the same order of connections therefore repeats the
// same faults.
BadNetworkProxy::BadNetworkProxy(std::uint16_t targetPort, std::uint32_t randomStart, Chances chances)
    : m_targetPort(targetPort)
    , m_chances(chances)
    , m_random(randomStart)
{
    const testing::LoopbackListener listener = testing::listenOnLoopback(128, "the proxy cannot listen on 127.0.0.1");
    m_listener = listener.socket;
    m_port = listener.port;
    // Started last, once m_listener and m_port are set.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

BadNetworkProxy::~BadNetworkProxy()
{
    // The acceptor is joined first, so m_workers no longer changes. Workers do not watch
    // m_stopping; each ends within its own kConnectionLimit.
    m_stopping = true;
    m_acceptor.join();
    for (Worker &worker : m_workers) {
        worker.thread.join();
    }
    ::close(m_listener);
}

bool BadNetworkProxy::waitIdle(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // m_active rises before a worker starts and falls after its record is stored, so true means
    // every accepted connection has been served and recorded. Connections not yet accepted are not
    // counted.
    while (m_active.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<BadNetworkProxy::Record> BadNetworkProxy::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

const char *BadNetworkProxy::faultName(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return "none";
    case Fault::Delay:
        return "delay";
    case Fault::Cut:
        return "cut";
    case Fault::Reset:
        return "reset";
    case Fault::Trickle:
        return "trickle";
    }
    return "?";
}

// Draws the worker's seed first, then a roll in [0, 1) compared against running sums of the
// chances. Example with delay 0.1, cut 0.2, reset 0 and trickle 0.1: a roll of 0.05 gives a delay,
// 0.25 a cut, 0.35 a trickle and 0.5 none.
BadNetworkProxy::Fault BadNetworkProxy::drawFault(std::uint32_t &draw)
{
    std::lock_guard lock(m_mutex);
    draw = static_cast<std::uint32_t>(m_random());
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    double bound = m_chances.delay;
    if (roll < bound) {
        return Fault::Delay;
    }
    if (roll < (bound += m_chances.cut)) {
        return Fault::Cut;
    }
    if (roll < (bound += m_chances.reset)) {
        return Fault::Reset;
    }
    if (roll < bound + m_chances.trickle) {
        return Fault::Trickle;
    }
    return Fault::None;
}

// Runs only on the acceptor thread, between accepts; that thread is also the only one that adds to
// m_workers.
void BadNetworkProxy::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void BadNetworkProxy::acceptLoop()
{
    while (!m_stopping) {
        reapFinished();
        pollfd waiting{ m_listener, POLLIN, 0 };
        // A poll timeout or a failed accept just goes round again, checking m_stopping.
        if (::poll(&waiting, 1, static_cast<int>(kPollSlice.count())) <= 0) {
            continue;
        }
        const int source = ::accept(m_listener, nullptr, nullptr);
        if (source < 0) {
            continue;
        }
        std::uint32_t draw = 0;
        const Fault fault = drawFault(draw);
        // Counted before the thread starts, so waitIdle cannot see zero between the accept and
        // serve.
        ++m_active;
        Worker &worker = m_workers.emplace_back();
        // A worker marks itself done last, after m_active falls, so reapFinished joins only
        // threads that have left serve.
        worker.thread = std::thread([this, source, fault, draw, &worker] {
            serve(source, fault, draw);
            --m_active;
            worker.done = true;
        });
    }
}

void BadNetworkProxy::serve(int source, Fault fault, std::uint32_t draw)
{
    // A generator of the connection's own, so its delay, direction and cut points depend only on
    // its draw.
    std::mt19937 random(draw);
    Record record;
    record.fault = fault;
    const auto deadline = std::chrono::steady_clock::now() + kConnectionLimit;

    const int target = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(m_targetPort);
    // When the target cannot be reached, the client gets a reset, and the record holds only the
    // fault that was drawn, with nothing forwarded.
    if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (target >= 0) {
            ::close(target);
        }
        closeWithReset(source);
        std::lock_guard lock(m_mutex);
        m_records.push_back(std::move(record));
        return;
    }
    // A peer that stops reading makes writeAll fail after kWriteLimit, instead of blocking the
    // worker past its deadline.
    for (const int socket : { source, target }) {
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &kWriteLimit, sizeof kWriteLimit);
    }

    if (fault == Fault::Delay) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::uniform_int_distribution<int>(5, static_cast<int>(kMaxDelay.count()))(random)));
    }
    // A cut or reset strikes the first bytes of one direction: 0 from the connecting side, 1 back.
    const int faultDirection = std::uniform_int_distribution<int>(0, 1)(random);
    // Index 0 reads from the client and writes to the target; index 1 does the reverse, matching
    // faultDirection.
    const int ends[2] = { source, target };
    bool open[2] = { true, true };
    std::size_t trickled[2] = { 0, 0 };
    bool lost = false;
    bool reset = false;
    char buffer[4096];
    // Runs until both sides have ended their streams, the time limit passes, or a fault or an
    // error has lost the connection.
    while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline && !lost) {
        pollfd ready[2] = { { source, static_cast<short>(open[0] ? POLLIN : 0), 0 },
            { target, static_cast<short>(open[1] ? POLLIN : 0), 0 } };
        if (::poll(ready, 2, static_cast<int>(kPollSlice.count())) <= 0) {
            continue;
        }
        for (int direction = 0; direction < 2 && !lost; ++direction) {
            // POLLHUP and POLLERR count too, so that the recv below reports the end or the error.
            if (!open[direction] || (ready[direction].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const int from = ends[direction];
            const int to = ends[1 - direction];
            const ssize_t received = ::recv(from, buffer, sizeof buffer, 0);
            // End-of-stream from one side is passed on as a half-close of the other side, which
            // can still answer.
            if (received == 0) {
                open[direction] = false;
                record.sourceEnded = record.sourceEnded || direction == 0;
                ::shutdown(to, SHUT_WR);
                continue;
            }
            if (received < 0) {
                lost = true; // a reset from one side goes on to the other
                reset = true;
                break;
            }
            const auto size = static_cast<std::size_t>(received);
            if (direction == 0) {
                // fromSource holds every byte the client sent, including any part a fault held
                // back.
                record.fromSource.append(buffer, size);
            }
            std::size_t passed = size;
            if ((fault == Fault::Cut || fault == Fault::Reset) && direction == faultDirection) {
                // Going to the device, a request keeps at least its last three bytes back ("}", CR,
                // LF), so that what arrives is never a whole request: one that the client then takes
                // for lost is never served after the client's next one.
                const std::size_t keepBack = direction == 0 ? std::min<std::size_t>(size, 4) : 1;
                // Example toward the device: a 100-byte chunk passes 0 to 96 bytes, and a chunk of
                // 4 bytes or fewer passes none. Back toward the client, a 100-byte chunk passes 0
                // to 99 bytes.
                passed = size > keepBack ? std::uniform_int_distribution<std::size_t>(0, size - keepBack)(random) : 0;
                record.faultMade = true;
                lost = true;
                reset = fault == Fault::Reset;
            }
            // trickled is counted per direction, so each direction's first 256 bytes go one at a
            // time.
            if (!writeAll(to, buffer, passed, fault == Fault::Trickle, trickled[direction])) {
                lost = true;
                reset = true;
            }
        }
    }
    // Whole only when no fault or error struck and the client itself ended its stream.
    record.forwardedWhole = !lost && record.sourceEnded;
    // A cut ends both sides with end-of-stream; a reset, a failure or the time limit with a reset.
    if (reset || (!lost && (open[0] || open[1]))) {
        closeWithReset(source);
        closeWithReset(target);
    } else {
        ::close(source);
        ::close(target);
    }
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
}

} // namespace kelvara::sim
