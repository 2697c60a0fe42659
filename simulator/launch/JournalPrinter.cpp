#include "launch/JournalPrinter.h"

#include "device/LogJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace kelvara::sim {

namespace {

// Entries taken from the journal at a time.
constexpr std::size_t kBatch = 4096;
// Text gathered before it is written, at most; a long burst goes out in pieces of this size.
constexpr std::size_t kWriteSize = std::size_t{ 64 } << 10;

} // namespace

JournalPrinter::JournalPrinter(LogJournal &journal, std::FILE *out, std::string name, FaultListener onFault)
    : m_journal(journal)
    , m_out(out)
    , m_name(std::move(name))
    , m_onFault(std::move(onFault))
    , m_hold(journal.addHold(0))
    , m_thread([this] { follow(); })
{
}

JournalPrinter::~JournalPrinter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopAt = m_journal.lastSeq();
        m_stopping = true;
    }
    m_stop.notify_all();
    m_journal.wakeWaiters();
    m_thread.join();
    m_journal.releaseHold(m_hold);
}

void JournalPrinter::follow()
{
    std::uint64_t printed = 0;
    std::uint64_t stopAt = 0;
    while (true) {
        printed = writeAvailable(printed);
        if (waitUnlessStopping(std::chrono::milliseconds(0), stopAt) && printed >= stopAt) {
            return;
        }
        if (!m_journal.waitForEntryAfter(printed, m_stopping)) {
            continue;
        }
        // An entry arrived: the others of its burst are gathered for a while and written with it.
        waitUnlessStopping(kGatherTime, stopAt);
    }
}

std::uint64_t JournalPrinter::writeAvailable(std::uint64_t printed)
{
    if (m_failed) {
        // Nothing more is written; the journal keeps nothing for the printer.
        printed = std::max(printed, m_journal.lastSeq());
        m_journal.moveHold(m_hold, printed);
        return printed;
    }
    std::string text;
    text.reserve(kWriteSize + 4096);
    const auto write = [&] {
        if (!m_failed && std::fwrite(text.data(), 1, text.size(), m_out) != text.size()) {
            failed(errno);
        }
        text.clear();
        m_journal.moveHold(m_hold, printed);
    };
    while (!m_failed) {
        const auto entries = m_journal.readHeld(printed, kBatch);
        for (const auto &entry : entries) {
            m_formatter.append(entry.timeMs, text);
            text += ' ';
            text += entry.text;
            text += '\n';
            printed = entry.seq;
            if (text.size() >= kWriteSize) {
                write();
            }
        }
        if (entries.size() < kBatch) {
            break;
        }
    }
    if (!text.empty()) {
        write();
    }
    if (!m_failed && std::fflush(m_out) != 0) {
        failed(errno);
    }
    return printed;
}

void JournalPrinter::failed(int error)
{
    m_failed = true;
    if (m_onFault) {
        m_onFault(m_name + ": cannot be written: " + std::strerror(error != 0 ? error : EIO));
    }
}

bool JournalPrinter::waitUnlessStopping(std::chrono::milliseconds limit, std::uint64_t &stopAt)
{
    std::unique_lock lock(m_mutex);
    m_stop.wait_for(lock, limit, [this] { return m_stopping.load(); });
    stopAt = m_stopAt;
    return m_stopping;
}

} // namespace kelvara::sim
