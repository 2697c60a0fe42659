#include "launch/JournalPrinter.h"

#include "common/JournalTime.h"
#include "device/LogJournal.h"

#include <chrono>

namespace kelvara::sim {

namespace {

// How often the printer looks whether it is asked to stop while no entry arrives.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(50);
// Entries taken from the journal at a time.
constexpr std::size_t kBatch = 4096;

} // namespace

JournalPrinter::JournalPrinter(LogJournal &journal, std::FILE *out)
    : m_journal(journal)
    , m_out(out)
    , m_thread([this] { Follow(); })
{
}

JournalPrinter::~JournalPrinter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_stopAt = m_journal.LastSeq();
    }
    m_thread.join();
}

void JournalPrinter::Follow()
{
    std::uint64_t printed = 0;
    while (true) {
        for (const auto &entry : m_journal.Read(printed, kBatch)) {
            const std::string line = LocalTimeText(entry.timeMs) + " " + entry.text + "\n";
            std::fwrite(line.data(), 1, line.size(), m_out);
            std::fflush(m_out);
            printed = entry.seq;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping && printed >= m_stopAt) {
                return;
            }
        }
        m_journal.WaitForEntryAfter(printed, kStopCheckInterval);
    }
}

} // namespace kelvara::sim
