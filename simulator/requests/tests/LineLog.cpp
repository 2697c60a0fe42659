/*
 * Records log lines under one mutex and wakes waiters through a condition variable; m_taken counts
 * the lines take() has handed out, which lines(), count(), waitFor() and take() skip, while size()
 * and since() ignore the mark.
 */
#include "requests/tests/LineLog.h"

#include <algorithm>

namespace kelvara::sim {

std::function<void(const std::string &)> LineLog::sink()
{
    return [this](const std::string &line) { append(line); };
}

void LineLog::append(const std::string &line)
{
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    // Notified after the lock is released, so a waking waitFor can take the mutex at once.
    m_added.notify_all();
}

std::vector<std::string> LineLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return { m_lines.begin() + static_cast<std::ptrdiff_t>(m_taken), m_lines.end() };
}

std::size_t LineLog::count(const std::string &line) const
{
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
}

bool LineLog::waitFor(const std::string &line, std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    return m_added.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(
                   std::count(m_lines.begin() + static_cast<std::ptrdiff_t>(m_taken), m_lines.end(), line))
            >= count;
    });
}

std::vector<std::string> LineLog::take()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines(m_lines.begin() + static_cast<std::ptrdiff_t>(m_taken), m_lines.end());
    // Example: with five lines and the mark at two, take() returns lines two to four and moves the
    // mark to five, while size() still says five.
    m_taken = m_lines.size();
    return lines;
}

std::size_t LineLog::size() const
{
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

std::vector<std::string> LineLog::since(std::size_t first) const
{
    std::lock_guard lock(m_mutex);
    // A `first` past the end is clamped to the size, giving an empty result instead of an invalid
    // iterator.
    return { m_lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, m_lines.size())), m_lines.end() };
}

} // namespace kelvara::sim
