#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelvara::sim {

// The lines given to a log sink, from any thread, in the order they came. take() marks the lines
// read so far; lines(), count() and waitFor() look only at the lines after the mark.
class LineLog
{
public:
    // The sink to hand to the code under test; it must not outlive this log.
    std::function<void(const std::string &)> sink();

    std::vector<std::string> lines() const;
    std::size_t count(const std::string &line) const;
    // Waits until `line` has been logged `count` times after the mark; false when that does not
    // happen in time.
    bool waitFor(
        const std::string &line, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The lines after the mark, which then moves past them.
    std::vector<std::string> take();

    // How many lines have come in all, and the lines that came after the first `first` of them.
    std::size_t size() const;
    std::vector<std::string> since(std::size_t first) const;

private:
    void append(const std::string &line);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_added;
    std::vector<std::string> m_lines;
    std::size_t m_taken = 0;
};

} // namespace kelvara::sim
