/*
 * Records whole TCP conversations that arrive on a loopback port. The constructor opens the
 * listening socket and starts acceptLoop on its own thread. That loop polls in short slices so it
 * notices m_stopping, and it hands each accepted peer to readToEnd before accepting the next.
 * Results are appended under m_mutex, which arrivals() and count() also take. The destructor stops
 * and joins the thread before closing the socket.
 */
#include "device/tests/RecordingListener.h"

#include "testsupport/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kelvara::sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kReadLimit = 5s;
// Bounds how long a poll blocks, and so how soon either loop notices a deadline or a stop request.
constexpr int kPollSliceMs = 20;

RecordingListener::Arrival readToEnd(int peer)
{
    RecordingListener::Arrival arrival;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{ peer, POLLIN, 0 };
        if (::poll(&ready, 1, kPollSliceMs) <= 0) {
            continue;
        }
        const ssize_t received = ::recv(peer, buffer, sizeof buffer, 0);
        // Zero is end-of-stream and marks the arrival ended; a negative result is an error and
        // leaves it false, keeping whatever bytes came so far.
        if (received <= 0) {
            arrival.ended = received == 0;
            break;
        }
        arrival.bytes.append(buffer, static_cast<std::size_t>(received));
    }
    return arrival;
}

} // namespace

RecordingListener::RecordingListener()
{
    const testing::LoopbackListener listener
        = testing::listenOnLoopback(128, "the listener cannot listen on 127.0.0.1");
    m_listener = listener.socket;
    m_port = listener.port;
    m_thread = std::thread([this] { acceptLoop(); });
}

RecordingListener::~RecordingListener()
{
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

std::vector<RecordingListener::Arrival> RecordingListener::arrivals() const
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

std::size_t RecordingListener::count() const
{
    std::lock_guard lock(m_mutex);
    return m_arrivals.size();
}

void RecordingListener::acceptLoop()
{
    while (!m_stopping) {
        pollfd waiting{ m_listener, POLLIN, 0 };
        if (::poll(&waiting, 1, kPollSliceMs) <= 0) {
            continue;
        }
        const int peer = ::accept(m_listener, nullptr, nullptr);
        if (peer < 0) {
            continue;
        }
        Arrival arrival = readToEnd(peer);
        ::close(peer);
        std::lock_guard lock(m_mutex);
        m_arrivals.push_back(std::move(arrival));
    }
}

} // namespace kelvara::sim
