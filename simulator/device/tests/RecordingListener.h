#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvara::sim {

// A registered client's listener that keeps what arrives: on a thread of its own it accepts every
// connection to its port on 127.0.0.1 and reads each to end-of-stream (or a reset, or a time
// limit), one after another, until it is destroyed.
class RecordingListener
{
public:
    struct Arrival {
        std::string bytes;
        bool ended = false; // end-of-stream came; false: a reset or the time limit
    };

    RecordingListener();
    ~RecordingListener();

    RecordingListener(const RecordingListener &) = delete;
    RecordingListener &operator=(const RecordingListener &) = delete;

    std::uint16_t port() const { return m_port; }
    std::vector<Arrival> arrivals() const;
    std::size_t count() const;

private:
    void acceptLoop();

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
    std::thread m_thread;
};

} // namespace kelvara::sim
