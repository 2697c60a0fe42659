/*
 * Serves the log routes. GET /log turns the after, wait and limit parameters into a LogQuery. It
 * then either answers at once with the journal's entries or hands the query back, so the server
 * can hold the request until an entry comes. The server later calls hasLogAfter() and log() on
 * that query. DELETE /log empties the log through the device.
 */
#include "control/LogApi.h"

#include "common/JournalTime.h"
#include "device/SimulatedDevice.h"

namespace kelvara::sim {

using namespace api;

LogApi::LogApi(SimulatedDevice &device)
    : m_device(device)
{
}

std::vector<ControlRoute> LogApi::routes()
{
    return {
        { "GET", "/log", [this](const RouteCall &call) { return readLog(call.request); } },
        { "DELETE", "/log", [this](const RouteCall &) { return clearLog(); } },
    };
}

std::variant<LogQuery, ApiReply> LogApi::logQuery(const std::optional<std::string> &after,
    const std::optional<std::string> &wait, const std::optional<std::string> &limit)
{
    try {
        LogQuery query;
        query.after = afterParameter(after);
        // Wait defaults to 0 and is bounded by kMaxLogWait (30000 ms), so a request without it is
        // answered at once.
        query.wait = std::chrono::milliseconds(
            unsignedParameter(wait, "wait", 0, static_cast<std::uint64_t>(kMaxLogWait.count())));
        query.limit = unsignedParameter(limit, "limit", kDefaultLogLimit, kMaxLogLimit);
        return query;
    } catch (const BadRequest &fault) {
        // The first faulty parameter stops the rest, and its BadRequest message becomes the 400
        // body.
        return error(400, fault.what());
    }
}

RouteOutcome LogApi::readLog(const HttpRequest &request) const
{
    auto query = logQuery(request.parameter("after"), request.parameter("wait"), request.parameter("limit"));
    if (const auto *refused = std::get_if<ApiReply>(&query)) {
        return *refused;
    }
    const LogQuery &asked = std::get<LogQuery>(query);
    // Returning the query rather than a reply asks the server to hold the request. When an entry
    // past `after` is already there, or wait is 0, the entries go out now.
    if (asked.wait.count() > 0 && !hasLogAfter(asked.after)) {
        return asked;
    }
    return log(asked);
}

bool LogApi::hasLogAfter(std::uint64_t seq) const
{
    // Sequence numbers grow, so an entry after seq exists exactly when the last one is larger:
    // after=5 with lastSeq=7 gives true.
    return m_device.journal().lastSeq() > seq;
}

ApiReply LogApi::log(const LogQuery &query) const
{
    JsonValue entries = JsonValue::array();
    for (const auto &entry : m_device.journal().read(query.after, query.limit)) {
        JsonValue item = JsonValue::object();
        item.add("seq", number(entry.seq))
            .add("time", JsonValue::string(localTimeText(entry.timeMs)))
            .add("text", JsonValue::string(entry.text));
        // The journal no longer keeps the entries between `after` and its oldest one.
        if (entries.size() == 0 && entry.seq > query.after + 1) {
            // Only the first entry carries the gap: after=3 and a first entry with seq 8 gives
            // dropped 4 (entries 4 to 7).
            item.add("dropped", number(entry.seq - query.after - 1));
        }
        entries.append(std::move(item));
    }
    return json(200, entries);
}

ApiReply LogApi::clearLog()
{
    // The number returned is that of the entry recording the clearing, so a reader can go on
    // reading after it.
    const std::uint64_t seq = m_device.clearLog();
    JsonValue answer = JsonValue::object();
    answer.add("seq", number(seq));
    return json(200, answer);
}

} // namespace kelvara::sim
