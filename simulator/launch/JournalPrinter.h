#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace kelvara::sim {

class LogJournal;

// Writes the journal's entries to a stream, one a line, each after its local time to the millisecond
// ("2026-12-17 09:42:05.123 Client connected: 127.0.0.1"), and flushes every line, so that whoever
// follows the stream sees each entry as it happens. A thread of its own follows the journal, so no
// request waits for the stream.
//
// Thread contract: make and destroy it on one thread; the journal may grow from any thread.
class JournalPrinter
{
public:
    // `out` stays open and the caller's; it must outlive the printer.
    JournalPrinter(LogJournal &journal, std::FILE *out);
    // Writes every entry appended before it was called, then stops.
    ~JournalPrinter();

    JournalPrinter(const JournalPrinter &) = delete;
    JournalPrinter &operator=(const JournalPrinter &) = delete;

private:
    void Follow();

    LogJournal &m_journal;
    std::FILE *const m_out;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::uint64_t m_stopAt = 0;
    std::thread m_thread;
};

} // namespace kelvara::sim
