/*
 * Reads a device's log lines from its journal for tests: lines(), count() and waitFor() see only
 * entries after the mark m_taken, and take() returns those lines and moves the mark past them.
 */
#include "device/tests/LogRecorder.h"

#include <algorithm>
#include <cstdint>

namespace kelvara::sim {

LogRecorder::LogRecorder(LogJournal &journal)
    : m_journal(journal)
{
}

std::vector<std::string> LogRecorder::lines() const
{
    std::vector<std::string> lines;
    for (auto &entry : m_journal.read(m_taken, SIZE_MAX)) {
        lines.push_back(std::move(entry.text));
    }
    return lines;
}

std::size_t LogRecorder::count(const std::string &line) const
{
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

bool LogRecorder::waitFor(const std::string &line, std::size_t count, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // seen follows the last entry read, so each entry after the mark is counted once, however many
    // times the loop waits.
    std::uint64_t seen = m_taken;
    std::size_t found = 0;
    while (true) {
        for (const auto &entry : m_journal.read(seen, SIZE_MAX)) {
            found += entry.text == line ? 1 : 0;
            seen = entry.seq;
        }
        if (found >= count) {
            return true;
        }
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // If no time is left, or no new entry comes within it, the wait ends with false.
        if (left.count() <= 0 || !m_journal.waitForEntryAfter(seen, left)) {
            return false;
        }
    }
}

std::vector<std::string> LogRecorder::take()
{
    auto fresh = lines();
    m_taken += fresh.size();
    return fresh;
}

} // namespace kelvara::sim
