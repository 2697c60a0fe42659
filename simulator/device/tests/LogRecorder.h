#pragma once

#include "device/LogJournal.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvara::sim {

// The lines of a device's log, read from its journal. take() marks the lines read so far; lines(),
// count() and waitFor() look only at the lines after the mark.
class LogRecorder
{
public:
    explicit LogRecorder(LogJournal &journal);

    std::vector<std::string> lines() const;
    std::size_t count(const std::string &line) const;
    // Waits until `line` has been logged `count` times; false when that does not happen in time.
    bool waitFor(
        const std::string &line, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The lines after the mark, which then moves past them.
    std::vector<std::string> take();

private:
    LogJournal &m_journal;
    std::uint64_t m_taken = 0;
};

} // namespace kelvara::sim
