/*
 * Keeps a bounded log of the exchanges with each client under one mutex, and turns copies of it
 * into JSON. Each recording call builds its Exchange and copies the first bytes before taking the
 * lock. Under m_mutex it then finds or makes the client (clientAt), stamps a global sequence
 * number (append) and trims the client to its limits (account). A request takes three calls on the
 * same thread: requestReceived opens it in the thread_local t_open, requestServed parks or writes
 * its verdict, and replyWritten finds it again by owner, address and seq, fills in the reply and
 * closes t_open. Readers (all, of) copy exchanges out under the lock, and transcriptJson renders
 * those copies.
 */
#include "device/WireTranscripts.h"

#include "common/JournalTime.h"
#include "common/Utf8.h"

#include <algorithm>
#include <chrono>

namespace kelvara::sim {

namespace {

// What an exchange costs beside its bytes, for the byte budget: its record and its texts' headers.
constexpr std::size_t kExchangeOverhead = sizeof(WireTranscripts::Exchange) + 64;

// Wall-clock time rather than steady time, so that timeJson can show each stamp as a local time.
std::int64_t transcriptNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The request that this thread is serving: the transcript, the client and the exchange it told of
// last, so that its reply finds its request without the connection passing anything along.
struct OpenExchange {
    // A thread may record into more than one instance, so a match on the address alone could tie a
    // reply to another instance's request.
    const WireTranscripts *owner = nullptr;
    std::string address;
    // The global seq that append gave the request. openExchange looks the request up by this
    // number, so a request that was dropped or cleared since is not found.
    std::uint64_t seq = 0;
    // What the request came to, when it was answered: kept here until its reply, so that the usual
    // request takes the transcripts' lock twice, not three times.
    bool served = false;
    std::string type;
    std::optional<RequestVerdict> verdict;
};
// One per thread, so a connection thread has at most one open request. requestReceived overwrites
// it and replyWritten resets it, so a request that never got a reply is forgotten by the next one.
thread_local OpenExchange t_open;

// "size" is the full length, which a reader can compare with what was kept. The bytes appear as
// text when they are valid UTF-8, otherwise as lowercase hex.
JsonValue bytesJson(const WireTranscripts::Bytes &bytes)
{
    JsonValue object = JsonValue::object();
    object.add("size", JsonValue::number(std::to_string(bytes.size)));
    const bool cut = bytes.kept.size() < bytes.size;
    std::string_view text = bytes.kept;
    // A cut may split the last character: the text ends before it.
    for (int trailing = 0; cut && trailing < 3 && !isValidUtf8(text) && !text.empty(); ++trailing) {
        text.remove_suffix(1);
    }
    if (isValidUtf8(text)) {
        object.add("text", JsonValue::string(std::string(text)));
    } else {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(bytes.kept.size() * 2);
        // Hex covers every kept byte, including any that were trimmed above, so nothing kept is
        // lost when the text form fails.
        for (const char c : bytes.kept) {
            hex += kDigits[static_cast<unsigned char>(c) >> 4];
            hex += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        object.add("hex", JsonValue::string(hex));
    }
    if (cut) {
        object.add("cut", JsonValue::boolean(true));
    }
    return object;
}

JsonValue timeJson(std::int64_t timeMs)
{
    return JsonValue::string(localTimeText(timeMs));
}

// The empty name is reached only for a value outside the four kinds.
const char *kindName(WireTranscripts::Exchange::Kind kind)
{
    using Kind = WireTranscripts::Exchange::Kind;
    switch (kind) {
    case Kind::Request:
        return "request";
    case Kind::Notification:
        return "notification";
    case Kind::Discovery:
        return "discovery";
    case Kind::Fault:
        return "fault";
    }
    return "";
}

// Which members appear depends on the kind. replyWritten and discovery set a reply and its time
// together, and the code relies on that when it dereferences replyTimeMs whenever reply is
// present.
JsonValue exchangeJson(const WireTranscripts::Exchange &exchange)
{
    using Kind = WireTranscripts::Exchange::Kind;
    JsonValue object = JsonValue::object();
    object.add("seq", JsonValue::number(std::to_string(exchange.seq)))
        .add("kind", JsonValue::string(kindName(exchange.kind)))
        .add("time", timeJson(exchange.timeMs))
        .add("timeMs", JsonValue::number(exchange.timeMs));
    switch (exchange.kind) {
    case Kind::Request:
        object.add("request", bytesJson(exchange.sent))
            .add("type", JsonValue::string(exchange.type))
            .add("verdict",
                exchange.verdict ? JsonValue::string(requestVerdictName(*exchange.verdict)) : JsonValue::null());
        if (exchange.reply) {
            object.add("reply", bytesJson(*exchange.reply))
                .add("replyTime", timeJson(*exchange.replyTimeMs))
                .add("replyTimeMs", JsonValue::number(*exchange.replyTimeMs));
        } else {
            // A request still waiting for its reply, or one that never got one, shows "reply":
            // null rather than leaving the member out.
            object.add("reply", JsonValue::null());
        }
        break;
    case Kind::Notification:
        object.add("port", JsonValue::number(std::int64_t{ exchange.port }))
            .add("message", bytesJson(exchange.sent))
            .add("outcome", JsonValue::string(listenerVerdictName(exchange.delivery)))
            .add("detail", JsonValue::string(exchange.detail))
            .add("doneTime", timeJson(exchange.doneTimeMs))
            .add("doneTimeMs", JsonValue::number(exchange.doneTimeMs));
        break;
    case Kind::Discovery:
        object.add("port", JsonValue::number(std::int64_t{ exchange.port })).add("datagram", bytesJson(exchange.sent));
        if (exchange.reply) {
            object.add("answer", bytesJson(*exchange.reply))
                .add("answerTime", timeJson(*exchange.replyTimeMs))
                .add("answerTimeMs", JsonValue::number(*exchange.replyTimeMs));
        } else {
            object.add("answer", JsonValue::null());
        }
        break;
    // A fault entry carries only the common members, plus its line, which is added below.
    case Kind::Fault:
        break;
    }
    // Any kind may carry a fault line; the member is left out when the line is empty.
    if (!exchange.fault.empty()) {
        object.add("fault", JsonValue::string(exchange.fault));
    }
    return object;
}

} // namespace

WireTranscripts::WireTranscripts(Limits limits)
    : m_limits(limits)
{
}

WireTranscripts::WireTranscripts()
    : WireTranscripts(Limits{})
{
}

// Keeps the first bytesPerSide bytes but records the full length. With the default 4096, a
// 10000-byte reply keeps 4096 bytes with size 10000, which bytesJson marks as cut.
WireTranscripts::Bytes WireTranscripts::keep(std::string_view bytes) const
{
    return { std::string(bytes.substr(0, m_limits.bytesPerSide)), bytes.size() };
}

// The charge an exchange makes against the byte budget: a fixed overhead plus its kept bytes and
// its fault and detail strings; `type` is not counted.
std::size_t WireTranscripts::cost(const Exchange &exchange)
{
    return kExchangeOverhead + exchange.sent.kept.size() + exchange.fault.size() + exchange.detail.size()
        + (exchange.reply ? exchange.reply->kept.size() : 0);
}

// A new address beyond the client limit evicts the client with the smallest lastSeq, whose newest
// exchange is the oldest, together with its whole transcript and dropped count. The empty check
// keeps a limit of zero from erasing from an empty map. The new client has lastSeq 0 until the
// caller's append, which every caller makes under the same lock.
WireTranscripts::Client &WireTranscripts::clientAt(const std::string &address)
{
    if (const auto known = m_clients.find(address); known != m_clients.end()) {
        return known->second;
    }
    if (m_clients.size() >= m_limits.clients && !m_clients.empty()) {
        const auto quiet = std::min_element(m_clients.begin(), m_clients.end(),
            [](const auto &a, const auto &b) { return a.second.lastSeq < b.second.lastSeq; });
        m_clients.erase(quiet);
    }
    Client &client = m_clients[address];
    // Arrival numbers only grow, so all() lists an evicted client that came back after the clients
    // that stayed.
    client.arrival = ++m_arrivals;
    return client;
}

// Applies a signed change to the client's byte total, then drops the oldest exchanges until both
// limits hold or only one exchange is left. Example with exchangesPerClient 500: the 501st append
// drops the first exchange and dropped becomes 1.
void WireTranscripts::account(Client &client, std::ptrdiff_t bytes)
{
    client.bytes = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(client.bytes) + bytes);
    // The newest exchange stays, whatever it costs: it may still be waiting for its reply.
    while (client.exchanges.size() > 1
        && (client.exchanges.size() > m_limits.exchangesPerClient || client.bytes > m_limits.bytesPerClient)) {
        // append charges cost() and replyWritten charges only the growth, so client.bytes equals
        // the sum of the kept costs. Subtracting the popped exchange's cost keeps that true.
        client.bytes -= cost(client.exchanges.front());
        client.exchanges.pop_front();
        ++client.dropped;
    }
}

void WireTranscripts::append(Client &client, Exchange exchange)
{
    // Sequence numbers are global and start at 1, so `after` 0 takes everything. A reader can pass
    // the highest seq it has seen to get only newer exchanges from every client.
    exchange.seq = m_nextSeq++;
    // lastSeq is what clientAt compares when it picks a client to evict.
    client.lastSeq = exchange.seq;
    const std::size_t bytes = cost(exchange);
    client.exchanges.push_back(std::move(exchange));
    account(client, static_cast<std::ptrdiff_t>(bytes));
}

void WireTranscripts::appendFault(Client &client, const std::string &line, std::int64_t timeMs)
{
    Exchange exchange;
    exchange.kind = Exchange::Kind::Fault;
    exchange.timeMs = timeMs;
    exchange.fault = line;
    append(client, std::move(exchange));
}

// Returns this thread's open request only if this instance set t_open for the same address and the
// exchange is still kept. Seqs grow from front to back, so the search from the back stops at the
// first seq not above the wanted one. If that seq differs, the exchange was dropped, cleared or
// evicted, and the result is null. The caller holds m_mutex, and the pointer holds only until the
// client's deque next changes.
WireTranscripts::Exchange *WireTranscripts::openExchange(const std::string &address)
{
    if (t_open.owner != this || t_open.address != address) {
        return nullptr;
    }
    const auto client = m_clients.find(address);
    if (client == m_clients.end()) {
        return nullptr;
    }
    auto &exchanges = client->second.exchanges;
    const auto found = std::find_if(
        exchanges.rbegin(), exchanges.rend(), [](const Exchange &exchange) { return exchange.seq <= t_open.seq; });
    return found != exchanges.rend() && found->seq == t_open.seq ? &*found : nullptr;
}

void WireTranscripts::requestReceived(const std::string &address, std::string_view bytes)
{
    // The exchange, with its copy of the bytes, is built before the lock is taken, which keeps the
    // locked part short.
    Exchange exchange;
    exchange.kind = Exchange::Kind::Request;
    exchange.timeMs = transcriptNowMs();
    exchange.sent = keep(bytes);
    std::lock_guard lock(m_mutex);
    Client &client = clientAt(address);
    append(client, std::move(exchange));
    // Opens this thread's exchange, replacing any earlier one that got no reply.
    t_open = { this, address, client.lastSeq, false, {}, std::nullopt };
}

void WireTranscripts::requestServed(const std::string &address, std::string_view type, RequestVerdict verdict)
{
    if (t_open.owner != this || t_open.address != address || t_open.served) {
        return; // not this thread's request, or its second one
    }
    // Any later call for the same request is ignored, so a verdict is set at most once.
    t_open.served = true;
    if (verdict == RequestVerdict::Answered) {
        // Its reply comes next and takes it along.
        t_open.type.assign(type);
        t_open.verdict = verdict;
        return;
    }
    // A refusal may get no reply at all: it is kept now.
    std::lock_guard lock(m_mutex);
    // If the request was dropped in the meantime, the verdict is discarded.
    if (Exchange *exchange = openExchange(address)) {
        exchange->verdict = verdict;
        exchange->type = type;
    }
}

void WireTranscripts::replyWritten(const std::string &address, std::string_view bytes, std::string fault)
{
    // As in the other recorders, the copy and the clock read happen before the lock is taken.
    Bytes reply = keep(bytes);
    const std::int64_t time = transcriptNowMs();
    std::lock_guard lock(m_mutex);
    Exchange *exchange = openExchange(address);
    // With no open exchange to match, the reply is not recorded. t_open is still closed, so that a
    // stale entry cannot catch a later reply.
    if (exchange == nullptr) {
        t_open = {};
        return;
    }
    // The cost before filling lets account charge only the growth.
    const std::size_t before = cost(*exchange);
    // Only an Answered verdict is still parked in t_open; requestServed has already written any
    // refusal.
    if (t_open.verdict) {
        exchange->verdict = t_open.verdict;
        exchange->type = std::move(t_open.type);
    }
    exchange->reply = std::move(reply);
    exchange->replyTimeMs = time;
    exchange->fault = std::move(fault);
    // t_open is closed before account runs. account may pop this very exchange when later
    // exchanges from the same address overfill the client, and the pointer is not used after that.
    t_open = {};
    // at() finds the client here, since openExchange found it under the same lock.
    account(m_clients.at(address), static_cast<std::ptrdiff_t>(cost(*exchange) - before));
}

void WireTranscripts::notification(const std::string &address, std::int32_t port, std::string_view message,
    std::int64_t startMs, std::int64_t doneMs, ListenerVerdict delivery, std::string detail, std::string fault)
{
    Exchange exchange;
    exchange.kind = Exchange::Kind::Notification;
    exchange.timeMs = startMs;
    exchange.sent = keep(message);
    exchange.port = port;
    exchange.delivery = delivery;
    exchange.detail = std::move(detail);
    exchange.fault = std::move(fault);
    exchange.doneTimeMs = doneMs;
    std::lock_guard lock(m_mutex);
    append(clientAt(address), std::move(exchange));
}

void WireTranscripts::discovery(const std::string &address, std::uint16_t port, std::string_view datagram,
    std::int64_t receivedMs, std::optional<std::string_view> answer, std::int64_t answerMs, std::string fault)
{
    Exchange exchange;
    exchange.kind = Exchange::Kind::Discovery;
    exchange.timeMs = receivedMs;
    exchange.sent = keep(datagram);
    exchange.port = port;
    // Without an answer, reply and replyTimeMs stay empty and answerMs is ignored, so the JSON
    // shows "answer": null.
    if (answer) {
        exchange.reply = keep(*answer);
        exchange.replyTimeMs = answerMs;
    }
    exchange.fault = std::move(fault);
    std::lock_guard lock(m_mutex);
    append(clientAt(address), std::move(exchange));
}

void WireTranscripts::faultInjected(const std::string &address, std::string line)
{
    const std::int64_t time = transcriptNowMs();
    std::lock_guard lock(m_mutex);
    appendFault(clientAt(address), line, time);
}

// Orders the addresses by arrival under the lock, then releases it before calling of(), which
// locks m_mutex again; a std::mutex cannot be locked twice by one thread. The transcripts are
// therefore taken one at a time, not as one snapshot, and a client evicted or cleared in between
// is left out.
std::vector<WireTranscripts::Transcript> WireTranscripts::all(std::uint64_t after) const
{
    std::vector<std::string> addresses;
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<std::uint64_t, std::string>> arrivals;
        for (const auto &[address, client] : m_clients) {
            arrivals.emplace_back(client.arrival, address);
        }
        std::sort(arrivals.begin(), arrivals.end());
        for (auto &arrival : arrivals) {
            addresses.push_back(std::move(arrival.second));
        }
    }
    std::vector<Transcript> transcripts;
    for (const std::string &address : addresses) {
        if (auto transcript = of(address, after)) {
            transcripts.push_back(std::move(*transcript));
        }
    }
    return transcripts;
}

// Copies the kept exchanges whose seq is above `after`. dropped counts every exchange ever
// dropped, including those above `after`.
std::optional<WireTranscripts::Transcript> WireTranscripts::of(const std::string &address, std::uint64_t after) const
{
    std::lock_guard lock(m_mutex);
    const auto client = m_clients.find(address);
    if (client == m_clients.end()) {
        return std::nullopt;
    }
    Transcript transcript;
    transcript.address = address;
    transcript.dropped = client->second.dropped;
    for (const Exchange &exchange : client->second.exchanges) {
        if (exchange.seq > after) {
            transcript.exchanges.push_back(exchange);
        }
    }
    return transcript;
}

// m_nextSeq and m_arrivals are left as they are, so seqs after a clear stay above the earlier ones
// and a reader's `after` keeps its meaning.
void WireTranscripts::clear()
{
    std::lock_guard lock(m_mutex);
    m_clients.clear();
}

// `dropped` is written through its decimal text, as bytesJson does for sizes.
JsonValue transcriptJson(const WireTranscripts::Transcript &transcript)
{
    JsonValue exchanges = JsonValue::array();
    for (const WireTranscripts::Exchange &exchange : transcript.exchanges) {
        exchanges.append(exchangeJson(exchange));
    }
    JsonValue object = JsonValue::object();
    object.add("address", JsonValue::string(transcript.address))
        .add("dropped", JsonValue::number(std::to_string(transcript.dropped)))
        .add("exchanges", std::move(exchanges));
    return object;
}

} // namespace kelvara::sim
