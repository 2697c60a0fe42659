#pragma once

#include "control/ControlRoute.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvara::sim {

class SimulatedDevice;

// The control API's log: the entries after a sequence number, read at once or after a wait for the
// first one, and the log's emptying.
//
// Thread contract: any thread, several at once (the journal serializes itself).
class LogApi
{
public:
    // The longest a log request may wait for its first entry.
    static constexpr std::chrono::milliseconds kMaxLogWait{ 30000 };
    // Log entries in one answer unless the request asks for fewer or more (at most kMaxLogLimit).
    static constexpr std::size_t kDefaultLogLimit = 10000;
    static constexpr std::size_t kMaxLogLimit = 100000;

    explicit LogApi(SimulatedDevice &device);

    std::vector<ControlRoute> routes();

    // GET /log?after=SEQ&wait=MS&limit=N: the answer (400 naming a faulty parameter), or the query when it asks to wait
    // and no entry after SEQ has come yet.
    RouteOutcome readLog(const HttpRequest &request) const;
    // The entries after the query's SEQ as they are now, [{"seq","time","text"}, ...]. It never
    // waits: the server holds a request that asks to wait until an entry has come or its time is up,
    // without a thread, and then asks for them.
    ApiReply log(const LogQuery &query) const;
    // Whether the log holds an entry after `seq`.
    bool hasLogAfter(std::uint64_t seq) const;
    // DELETE /log: every entry goes, sequence numbers going on; {"seq":N}, the entry that says so.
    ApiReply clearLog();

private:
    // The query, or the 400 answer that names the faulty parameter. Texts are the parameters as the
    // query carried them.
    static std::variant<LogQuery, ApiReply> logQuery(const std::optional<std::string> &after,
        const std::optional<std::string> &wait, const std::optional<std::string> &limit);

    SimulatedDevice &m_device;
};

} // namespace kelvara::sim
