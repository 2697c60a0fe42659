#pragma once

#include "common/LocalTimeFormatter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvara::sim {

class LogJournal;

// Writes the journal's entries to a stream, one a line, each after its local time to the millisecond
// ("2026-12-17 09:42:05.123 Client connected: 127.0.0.1"). A thread of its own follows the journal,
// so no request waits for the stream. Lines go out in batches, one write and one flush for all the
// entries of a short while (at most kGatherTime after the first of them was appended, plus the time
// to write them), so that a busy device costs the stream a few writes a second rather than one a
// line, and whoever follows the stream still sees each entry at once. It holds the entries it has
// not written yet, so that the journal keeps them until they are in the stream. While no entry
// arrives its thread sleeps until one does or a stop is asked, so an idle device is not woken.
//
// A write that fails (a full disk, a pipe whose reader left) ends the writing: the printer tells
// its listener once, writes nothing more, and lets the journal go on without holding entries for it.
//
// Thread contract: make and destroy it on one thread; the journal may grow from any thread.
class JournalPrinter
{
public:
    static constexpr auto kGatherTime = std::chrono::milliseconds(50);

    // Hears "NAME: cannot be written: REASON" on the printer's thread.
    using FaultListener = std::function<void(const std::string &fault)>;

    // `out` stays open and the caller's; it must outlive the printer. `name` names it in a fault (the
    // file's path, or "standard output").
    JournalPrinter(LogJournal &journal, std::FILE *out, std::string name = "the log", FaultListener onFault = {});
    // Writes every entry appended before it was called, flushes, then stops.
    ~JournalPrinter();

    JournalPrinter(const JournalPrinter &) = delete;
    JournalPrinter &operator=(const JournalPrinter &) = delete;

private:
    void follow();
    // Writes every entry after `printed` that the journal holds; returns the last one written.
    std::uint64_t writeAvailable(std::uint64_t printed);
    // Waits for `limit`, or less when asked to stop; whether asked to stop, and what was appended
    // up to then.
    bool waitUnlessStopping(std::chrono::milliseconds limit, std::uint64_t &stopAt);
    // Takes the C library's error of the write that just failed.
    void failed(int error);

    LogJournal &m_journal;
    std::FILE *const m_out;
    const std::string m_name;
    const FaultListener m_onFault;
    bool m_failed = false; // the printer's thread's
    const int m_hold;
    LocalTimeFormatter m_formatter; // the printer's thread's
    std::mutex m_mutex;
    std::condition_variable m_stop;
    // Set under m_mutex, after m_stopAt; atomic for the journal's wait, which reads it under the
    // journal's lock.
    std::atomic<bool> m_stopping = false;
    std::uint64_t m_stopAt = 0;
    std::thread m_thread;
};

} // namespace kelvara::sim
