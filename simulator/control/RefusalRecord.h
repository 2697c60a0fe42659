#pragma once

#include "control/RequestGuard.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace kelvara::sim {

// How many requests were refused for each reason.
struct RefusalCounts {
    std::uint64_t host = 0;
    std::uint64_t origin = 0;
    std::uint64_t token = 0;
    std::uint64_t contentType = 0;
};

// Counts the requests that the control API refused, and logs the first refusal for each reason and
// client: a page that keeps trying, or a script with a wrong token, would otherwise bury the log.
//
// Thread contract: any thread, several at once.
class RefusalRecord
{
public:
    using LogLine = std::function<void(const std::string &)>;

    // The most pairs of reason and client logged; later ones are only counted, so that a flood from
    // many addresses does not grow the record without end.
    static constexpr std::size_t kMaxLogged = 1024;

    explicit RefusalRecord(LogLine log);

    // Counts `refusal` of a request from `client` (its address) and, the first time for its reason
    // and client, logs it.
    void record(const Refusal &refusal, const std::string &client);

    RefusalCounts counts() const;

private:
    LogLine m_log;
    mutable std::mutex m_mutex;
    RefusalCounts m_counts;
    std::set<std::pair<RefusalReason, std::string>> m_logged;
};

} // namespace kelvara::sim
