#include "window/JournalScan.h"

#include "device/LogJournal.h"
#include "window/BackgroundPriority.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kelvara::sim {

namespace {

// Entries read under one hold of the journal's lock.
constexpr std::size_t kScanBatch = 4096;
// The longest time between two parts while matches are found: the view fills as the scan goes.
constexpr auto kPartInterval = std::chrono::milliseconds(50);
// The most matches in one part: taking a part in costs the owner's thread time in proportion.
constexpr std::size_t kMaxPartMatches = 16384;

} // namespace

JournalScan::JournalScan(const LogJournal &journal)
    : m_journal(journal)
{
}

JournalScan::~JournalScan()
{
    cancel();
}

void JournalScan::cancel()
{
    ++m_generation;
    m_running = false;
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

void JournalScan::start(
    LogMatcher matcher, std::uint64_t from, Direction direction, std::size_t maxMatches, Receiver receiver)
{
    cancel();
    m_receiver = std::move(receiver);
    m_running = true;
    const std::uint64_t generation = m_generation;
    m_thread
        = std::jthread([this, generation, matcher = std::move(matcher), from, direction, maxMatches](
                           std::stop_token stop) { scan(stop, generation, matcher, from, direction, maxMatches); });
}

void JournalScan::scan(std::stop_token stop, std::uint64_t generation, const LogMatcher &matcher, std::uint64_t from,
    Direction direction, std::size_t maxMatches)
{
    lowerThisThreadsPriority();
    const std::uint64_t last = m_journal.lastSeq();
    Part part;
    std::size_t found = 0;
    auto lastPost = std::chrono::steady_clock::now();
    std::uint64_t next = from; // the next entry to look at
    // Each turn looks at one batch, moving `next` past it; the journal's length bounds the turns.
    while (!stop.stop_requested() && found < maxMatches) {
        std::vector<LogJournal::Entry> batch;
        if (direction == Direction::Forward) {
            if (next > last || next == 0) {
                break;
            }
            batch = m_journal.read(
                next - 1, static_cast<std::size_t>(std::min<std::uint64_t>(kScanBatch, last - next + 1)));
            if (batch.empty()) {
                break;
            }
            next = batch.back().seq + 1;
        } else {
            const std::uint64_t first = m_journal.firstSeq();
            next = std::min(next, last);
            if (next < first || next == 0) {
                break;
            }
            const std::uint64_t begin = std::max(first, next >= kScanBatch ? next - kScanBatch + 1 : 1);
            batch = m_journal.read(begin - 1, static_cast<std::size_t>(next - begin + 1));
            std::reverse(batch.begin(), batch.end());
            if (batch.empty()) {
                break;
            }
            next = batch.back().seq - 1;
        }
        for (const LogJournal::Entry &entry : batch) {
            part.reached = entry.seq;
            if (matcher.matches(entry.text)) {
                part.matches.push_back(entry.seq);
                if (++found == maxMatches) {
                    break;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (found < maxMatches && !part.matches.empty()
            && (now - lastPost >= kPartInterval || part.matches.size() >= kMaxPartMatches)) {
            post(generation, std::exchange(part, Part{ {}, part.reached, false }));
            lastPost = now;
        }
    }
    if (!stop.stop_requested()) {
        part.finished = true;
        post(generation, std::move(part));
    }
}

void JournalScan::post(std::uint64_t generation, Part part)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, part = std::move(part)] {
            // A part of a scan that was stopped or replaced meanwhile goes nowhere.
            if (generation != m_generation) {
                return;
            }
            if (part.finished) {
                m_running = false;
            }
            // The receiver may start the next scan, which replaces it: call a copy.
            const Receiver receiver = m_receiver;
            receiver(part);
        },
        Qt::QueuedConnection);
}

} // namespace kelvara::sim
