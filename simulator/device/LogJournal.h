#pragma once

#include "device/ListenerList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvara::sim {

// The device's log: its newest entries kept once, in order, with their sequence numbers (1, 2, 3,
// ...; never given twice), times and texts. Views read it; none keeps a copy of its own.
//
// Kept by hand rather than in a container of strings because the log is long: an entry costs its
// text plus 20 bytes (a 12-byte header before the text in a large block, an 8-byte slot in an index
// of large blocks), and appending never moves what is stored, so it costs the same however long the
// log has grown. A device runs for days, so the journal keeps the newest `keep` entries and lets the
// older ones go a block at a time (the oldest entry is forgotten, not moved); a holder (the log
// writer) keeps the entries it has not taken yet, so that none leaves memory before it is written.
//
// Thread contract: every method may be called from any thread. append() returns once the entry is in
// the journal. Listeners run on the appending thread after each append, with no journal lock held,
// so they must be quick and must not wait for another thread (a view sets a flag and posts itself a
// call). removeListener() returns only when no call of that listener is running any more.
class LogJournal
{
public:
    struct Entry {
        std::uint64_t seq = 0;
        std::int64_t timeMs = 0; // milliseconds since 1970-01-01 00:00 UTC
        std::string text;
    };
    using Listener = std::function<void()>;

    // About 1,000,000 entries: the texts a device logs average about 30 bytes, so the journal stays
    // near 50 MiB, and under 100 MiB for texts of up to 80 bytes.
    static constexpr std::size_t kDefaultKeep = 1'000'000;

    // Keeps the newest `keep` entries; 0 keeps every entry.
    explicit LogJournal(std::size_t keep = kDefaultKeep);
    ~LogJournal();

    LogJournal(const LogJournal &) = delete;
    LogJournal &operator=(const LogJournal &) = delete;

    // Appends one entry stamped with the current time and returns its sequence number. The text is
    // kept as escapedLogText() gives it: one line without control characters.
    std::uint64_t append(std::string_view text);
    // The same with a given time; for loading and for tests.
    std::uint64_t append(std::string_view text, std::int64_t timeMs);

    // The sequence number of the last entry; 0 while the journal is empty.
    std::uint64_t lastSeq() const;
    // The sequence number of the oldest entry still kept; lastSeq() + 1 while none is. The entries
    // before it are no longer kept.
    std::uint64_t firstSeq() const;

    // The entry `seq`, or nothing when there is none or it is no longer kept.
    std::optional<Entry> at(std::uint64_t seq) const;

    // Up to `maxCount` kept entries after `after`, in order: from firstSeq() on when `after` is
    // older (the first one's seq then tells how many were dropped).
    std::vector<Entry> read(std::uint64_t after, std::size_t maxCount) const;
    // The same for a holder: also the entries that clear() took from the views but a hold keeps,
    // so that the log writer writes every entry.
    std::vector<Entry> readHeld(std::uint64_t after, std::size_t maxCount) const;

    // Lets every entry made so far go, as a reset of the device does: views see none of them any
    // more (firstSeq() becomes lastSeq() + 1), and the next entry goes on with the next sequence
    // number, so a `seq` seen before stays a valid starting point. Holds keep what they have not
    // taken yet, for readHeld() only.
    void clear();

    // Keeps, from now on, the newest `keep` entries (0: every entry).
    void setKeep(std::size_t keep);
    std::size_t keep() const;

    // A hold keeps every entry after `taken` until moved past it or released.
    int addHold(std::uint64_t taken);
    void moveHold(int id, std::uint64_t taken);
    void releaseHold(int id);

    // Waits until an entry after `after` exists or `limit` has passed; whether one exists.
    bool waitForEntryAfter(std::uint64_t after, std::chrono::milliseconds limit) const;
    // Waits, without a time limit, until an entry after `after` exists or `interrupted` is true;
    // whether one exists. Whoever sets `interrupted` calls wakeWaiters() after it, so that a waiting
    // thread sleeps until then instead of looking at the flag now and then.
    bool waitForEntryAfter(std::uint64_t after, const std::atomic<bool> &interrupted) const;
    // The same, at most for `limit`.
    bool waitForEntryAfter(
        std::uint64_t after, std::chrono::milliseconds limit, const std::atomic<bool> &interrupted) const;
    void wakeWaiters() const;

    // Bytes held for the entries: the blocks of texts and the index.
    std::size_t storageBytes() const;

    int addListener(Listener listener);
    void removeListener(int id);

private:
    // Without default values: an index block is made for 65,536 entries (512 KiB), and only a type
    // that needs no construction leaves those pages untouched until entries are written there. With
    // them, every device wrote the whole block at its first log entry and held it.
    struct Slot {
        std::uint32_t block;
        std::uint32_t offset;
    };
    static_assert(std::is_trivially_default_constructible_v<Slot>);
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
        std::uint64_t lastSeq = 0; // of the last entry whose text is in the block
    };

    // These six: the caller holds m_mutex.
    Slot slotOf(std::uint64_t seq) const;
    Entry entryAt(std::uint64_t seq) const;
    std::vector<Entry> readFrom(std::uint64_t first, std::size_t maxCount) const;
    std::uint64_t shownFirst() const { return std::max(m_first, m_shownFrom); }
    void trim();
    std::uint64_t lowestHold() const;
    void notifyListeners();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_appended;
    // Blocks and index blocks are numbered from the first ever made; the deques hold those from
    // m_firstBlock and m_firstIndexBlock on.
    std::deque<Block> m_blocks;
    std::uint64_t m_firstBlock = 0;
    std::deque<std::unique_ptr<Slot[]>> m_index;
    std::uint64_t m_firstIndexBlock = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_first = 1; // the oldest entry kept
    std::uint64_t m_shownFrom = 1; // the oldest entry that views see; clear() moves it past the last
    std::size_t m_keep;
    std::vector<std::pair<int, std::uint64_t>> m_holds;
    int m_nextHoldId = 1;

    ListenerList<> m_listeners;
};

} // namespace kelvara::sim
