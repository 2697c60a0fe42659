/*
 * Stores each entry as a record (8-byte time, 4-byte length, escaped text) packed into 1 MiB
 * blocks. An index of 65,536-slot blocks maps each sequence number to a block number and offset.
 * append() writes under m_mutex, then wakes waiters and listeners outside it. trim() is where
 * m_first advances, driven by keep, clear()'s m_shownFrom and the lowest hold; it then drops
 * blocks and index blocks lying wholly before m_first. Readers turn a seq into its slot and record
 * through m_firstIndexBlock and m_firstBlock.
 */
#include "device/LogJournal.h"

#include "device/LogText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kelvara::sim {

namespace {

// Texts are stored in blocks of this size; a text longer than a block gets a block of its own.
constexpr std::size_t kBlockSize = std::size_t{ 1 } << 20;
// Index slots per index block.
constexpr std::size_t kSlotsPerBlock = std::size_t{ 1 } << 16;
// Before each text: its time (8 bytes) and its length (4 bytes).
constexpr std::size_t kHeaderSize = sizeof(std::int64_t) + sizeof(std::uint32_t);

std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

LogJournal::LogJournal(std::size_t keep)
    : m_keep(keep)
{
}

LogJournal::~LogJournal() = default;

std::uint64_t LogJournal::append(std::string_view text)
{
    return append(text, nowMs());
}

std::uint64_t LogJournal::append(std::string_view text, std::int64_t timeMs)
{
    // Escaped once, here, so that every view shows the same one line.
    std::string escaped;
    if (!isPlainLogText(text)) {
        escaped = escapedLogText(text);
        text = escaped;
    }
    // Keeps the text length within the 32-bit length field of the header.
    if (text.size() > UINT32_MAX - kHeaderSize) {
        throw std::length_error("A log entry of more than 4 GiB");
    }
    const std::size_t recordSize = kHeaderSize + text.size();
    std::uint64_t seq = 0;
    {
        std::lock_guard lock(m_mutex);
        // When the current block lacks room, a new one starts and the old block's tail stays
        // unused. A text over 1 MiB gets a block of exactly its record size.
        if (m_blocks.empty() || m_blocks.back().size - m_blocks.back().used < recordSize) {
            Block block;
            block.size = std::max(kBlockSize, recordSize);
            block.bytes = std::make_unique_for_overwrite<char[]>(block.size);
            m_blocks.push_back(std::move(block));
        }
        // m_count is still the previous count, so the new entry's index is m_count. At 0, 65,536,
        // ... a fresh index block starts; for example, seq 65,537 lands in slot 0 of the second
        // index block.
        if (m_count % kSlotsPerBlock == 0) {
            m_index.push_back(std::make_unique_for_overwrite<Slot[]>(kSlotsPerBlock));
        }
        Block &block = m_blocks.back();
        char *record = block.bytes.get() + block.used;
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(record, &timeMs, sizeof timeMs);
        std::memcpy(record + sizeof timeMs, &length, sizeof length);
        std::memcpy(record + kHeaderSize, text.data(), text.size());
        // Block numbers are kept modulo 2^32: the kept ones are always fewer.
        m_index.back()[m_count % kSlotsPerBlock] = Slot{ static_cast<std::uint32_t>(m_firstBlock + m_blocks.size() - 1),
            static_cast<std::uint32_t>(block.used) };
        block.used += recordSize;
        seq = ++m_count;
        block.lastSeq = seq;
        // With keep 3: at entry 4, 4 - 1 >= 3, so trim() sets m_first to 2 and leaves entries 2 to
        // 4.
        if (m_keep != 0 && m_count - m_first >= m_keep) {
            trim();
        }
    }
    // This runs after the lock is released, so a listener or waiter that calls back into the
    // journal does not block on the non-recursive mutex.
    m_appended.notify_all();
    notifyListeners();
    return seq;
}

void LogJournal::trim()
{
    if (m_keep != 0 && m_count >= m_keep) {
        // m_first only moves forward, and lowestHold() + 1 caps it so that no entry after a hold's
        // taken leaves. For example, keep 3, count 10 and a hold at 5 give min(8, 6) = 6.
        m_first = std::max(m_first, std::min(m_count - m_keep + 1, lowestHold() + 1));
    }
    // What a clear() took from the views goes from memory once no hold needs it.
    m_first = std::max(m_first, std::min(m_shownFrom, lowestHold() + 1));
    // Whole blocks go, the one being filled never: an append never waits for more than one free.
    while (m_blocks.size() > 1 && m_blocks.front().lastSeq < m_first) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
    // Index block k covers seqs k·65,536 + 1 to (k + 1)·65,536; it goes once its last seq is below
    // m_first.
    while (m_index.size() > 1 && (m_firstIndexBlock + 1) * kSlotsPerBlock < m_first) {
        m_index.pop_front();
        ++m_firstIndexBlock;
    }
}

std::uint64_t LogJournal::lowestHold() const
{
    // With no holds, this start value makes lowestHold() + 1 lift no cap and still not wrap to 0.
    std::uint64_t lowest = UINT64_MAX - 1;
    for (const auto &hold : m_holds) {
        lowest = std::min(lowest, hold.second);
    }
    return lowest;
}

std::uint64_t LogJournal::lastSeq() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

std::uint64_t LogJournal::firstSeq() const
{
    std::lock_guard lock(m_mutex);
    return shownFirst();
}

void LogJournal::clear()
{
    {
        std::lock_guard lock(m_mutex);
        // Views now see nothing; trim() lets m_first follow up to the lowest hold.
        m_shownFrom = m_count + 1;
        trim();
    }
    // Views follow the journal through its listeners and look at firstSeq() again.
    notifyListeners();
}

void LogJournal::setKeep(std::size_t keep)
{
    std::lock_guard lock(m_mutex);
    m_keep = keep;
    trim();
}

std::size_t LogJournal::keep() const
{
    std::lock_guard lock(m_mutex);
    return m_keep;
}

int LogJournal::addHold(std::uint64_t taken)
{
    std::lock_guard lock(m_mutex);
    const int id = m_nextHoldId++;
    m_holds.emplace_back(id, taken);
    return id;
}

void LogJournal::moveHold(int id, std::uint64_t taken)
{
    std::lock_guard lock(m_mutex);
    for (auto &hold : m_holds) {
        if (hold.first == id) {
            hold.second = taken;
        }
    }
    trim();
}

void LogJournal::releaseHold(int id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_holds, [id](const auto &hold) { return hold.first == id; });
    // Entries that only this hold kept may leave at once.
    trim();
}

LogJournal::Slot LogJournal::slotOf(std::uint64_t seq) const
{
    const std::uint64_t index = seq - 1;
    // The precondition is that seq lies between m_first and m_count. For example, seq 65,537 gives
    // index 65,536, which is index block 1 minus m_firstIndexBlock, slot 0.
    return m_index[index / kSlotsPerBlock - m_firstIndexBlock][index % kSlotsPerBlock];
}

LogJournal::Entry LogJournal::entryAt(std::uint64_t seq) const
{
    const Slot slot = slotOf(seq);
    const char *record
        = m_blocks[static_cast<std::uint32_t>(slot.block - static_cast<std::uint32_t>(m_firstBlock))].bytes.get()
        + slot.offset;
    Entry entry;
    entry.seq = seq;
    std::uint32_t length = 0;
    std::memcpy(&entry.timeMs, record, sizeof entry.timeMs);
    std::memcpy(&length, record + sizeof entry.timeMs, sizeof length);
    entry.text.assign(record + kHeaderSize, length);
    return entry;
}

std::optional<LogJournal::Entry> LogJournal::at(std::uint64_t seq) const
{
    std::lock_guard lock(m_mutex);
    if (seq < shownFirst() || seq > m_count) {
        return std::nullopt;
    }
    return entryAt(seq);
}

std::vector<LogJournal::Entry> LogJournal::readFrom(std::uint64_t first, std::size_t maxCount) const
{
    std::vector<Entry> entries;
    // Callers pass a start no lower than shownFirst() or m_first; a maxCount of 0 gives an empty
    // result.
    for (std::uint64_t seq = first; seq <= m_count && entries.size() < maxCount; ++seq) {
        entries.push_back(entryAt(seq));
    }
    return entries;
}

std::vector<LogJournal::Entry> LogJournal::read(std::uint64_t after, std::size_t maxCount) const
{
    std::lock_guard lock(m_mutex);
    return readFrom(std::max(after + 1, shownFirst()), maxCount);
}

std::vector<LogJournal::Entry> LogJournal::readHeld(std::uint64_t after, std::size_t maxCount) const
{
    std::lock_guard lock(m_mutex);
    // Starts at m_first rather than shownFirst(), so a holder also gets entries that clear() hid
    // from views.
    return readFrom(std::max(after + 1, m_first), maxCount);
}

bool LogJournal::waitForEntryAfter(std::uint64_t after, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked under the lock before sleeping, so an entry appended earlier
    // returns true at once.
    return m_appended.wait_for(lock, limit, [&] { return m_count > after; });
}

bool LogJournal::waitForEntryAfter(std::uint64_t after, const std::atomic<bool> &interrupted) const
{
    std::unique_lock lock(m_mutex);
    m_appended.wait(lock, [&] { return m_count > after || interrupted; });
    // An interruption with no new entry returns false.
    return m_count > after;
}

bool LogJournal::waitForEntryAfter(
    std::uint64_t after, std::chrono::milliseconds limit, const std::atomic<bool> &interrupted) const
{
    std::unique_lock lock(m_mutex);
    m_appended.wait_for(lock, limit, [&] { return m_count > after || interrupted; });
    return m_count > after;
}

void LogJournal::wakeWaiters() const
{
    // Taking the lock once orders the caller's flag before a waiter's look at it: a waiter that saw
    // the flag unset holds the lock until it sleeps, so the notification below reaches it.
    {
        std::lock_guard lock(m_mutex);
    }
    m_appended.notify_all();
}

std::size_t LogJournal::storageBytes() const
{
    std::lock_guard lock(m_mutex);
    // Adds the deque elements' own sizes to the block bytes and to whole index blocks (512 KiB
    // each), whether their slots are filled or not.
    std::size_t bytes = m_blocks.size() * sizeof(Block) + m_index.size() * sizeof(m_index[0]);
    for (const Block &block : m_blocks) {
        bytes += block.size;
    }
    return bytes + m_index.size() * kSlotsPerBlock * sizeof(Slot);
}

int LogJournal::addListener(Listener listener)
{
    return m_listeners.add(std::move(listener));
}

void LogJournal::removeListener(int id)
{
    m_listeners.remove(id);
}

void LogJournal::notifyListeners()
{
    // Called with no journal lock held; ListenerList takes its own shared lock.
    m_listeners.call();
}

} // namespace kelvara::sim
