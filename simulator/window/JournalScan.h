#pragma once

#include "window/LogMatcher.h"

#include <QObject>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

namespace kelvara::sim {

class LogJournal;

// Looks through the log journal for the entries that a matcher picks, on a thread of its own, so
// that a find or a filter over a million entries never holds the window up: the journal is read a
// batch at a time (its lock is held for one batch only), and what was found comes back to the
// owner's thread in parts as the scan goes on. A new scan, cancel() or the destructor stops the
// scan under way; its parts not yet delivered are dropped.
//
// Thread contract: make, use and destroy it on one thread that runs an event loop; the parts are
// delivered there. The journal may grow from any thread meanwhile: a scan looks at the entries that
// were there when it started.
class JournalScan : public QObject
{
public:
    enum class Direction { Forward, Backward };
    struct Part {
        std::vector<std::uint64_t> matches; // in the scan's order
        std::uint64_t reached = 0; // the last entry looked at
        bool finished = false; // the last part of the scan
    };
    using Receiver = std::function<void(const Part &)>;

    explicit JournalScan(const LogJournal &journal);
    ~JournalScan() override;

    JournalScan(const JournalScan &) = delete;
    JournalScan &operator=(const JournalScan &) = delete;

    // Looks at the entries from `from` on (Forward, up to the last one there now) or from `from`
    // back to the oldest kept (Backward), until `maxMatches` were found.
    void start(LogMatcher matcher, std::uint64_t from, Direction direction, std::size_t maxMatches, Receiver receiver);
    void cancel();
    bool running() const { return m_running; }

private:
    void scan(std::stop_token stop, std::uint64_t generation, const LogMatcher &matcher, std::uint64_t from,
        Direction direction, std::size_t maxMatches);
    void post(std::uint64_t generation, Part part);

    const LogJournal &m_journal;
    std::atomic<std::uint64_t> m_generation = 0;
    Receiver m_receiver;
    bool m_running = false;
    std::jthread m_thread;
};

} // namespace kelvara::sim
