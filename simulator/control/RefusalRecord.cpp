/*
 * Counts refusals for each reason under one mutex, and logs a line for the first refusal of each
 * reason and client pair. Once kMaxLogged pairs are held, new pairs are only counted, never
 * logged.
 */
#include "control/RefusalRecord.h"

namespace kelvara::sim {

RefusalRecord::RefusalRecord(LogLine log)
    : m_log(std::move(log))
{
}

void RefusalRecord::record(const Refusal &refusal, const std::string &client)
{
    bool first = false;
    {
        const std::lock_guard lock(m_mutex);
        switch (refusal.reason) {
        case RefusalReason::Host:
            ++m_counts.host;
            break;
        case RefusalReason::Origin:
            ++m_counts.origin;
            break;
        case RefusalReason::Token:
            ++m_counts.token;
            break;
        case RefusalReason::ContentType:
            ++m_counts.contentType;
            break;
        }
        if (m_logged.size() < kMaxLogged) {
            // The second member of emplace's result is false for a pair already seen, so each pair
            // logs once; once the set is full, nothing is added or logged.
            first = m_logged.emplace(refusal.reason, client).second;
        }
    }
    // Logged outside the lock: the log waits until its entry is there.
    if (first) {
        m_log("Control API refused a request from " + client + " (" + refusal.shown + "): " + refusal.message + " ("
            + std::to_string(refusal.status) + "); more of the kind from " + client + " are only counted");
    }
}

RefusalCounts RefusalRecord::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

} // namespace kelvara::sim
