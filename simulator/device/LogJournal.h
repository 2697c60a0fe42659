#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvara::sim {

// The device's log: every entry kept once, in order, with its sequence number (1, 2, 3, ...), its
// time and its text. Views read it; none keeps a copy of its own.
//
// Kept by hand rather than in a container of strings because the log has no length limit: an entry
// costs its text plus 20 bytes (a 12-byte header before the text in a large block, an 8-byte slot in
// an index of large blocks), and appending never moves what is stored, so it costs the same however
// long the log has grown.
//
// Thread contract: every method may be called from any thread. Append() returns once the entry is in
// the journal. Listeners run on the appending thread after each append, with no journal lock held,
// so they must be quick and must not wait for another thread (a view sets a flag and posts itself a
// call). RemoveListener() returns only when no call of that listener is running any more.
class LogJournal
{
public:
    struct Entry {
        std::uint64_t seq = 0;
        std::int64_t timeMs = 0; // milliseconds since 1970-01-01 00:00 UTC
        std::string text;
    };
    using Listener = std::function<void()>;

    LogJournal();
    ~LogJournal();

    LogJournal(const LogJournal &) = delete;
    LogJournal &operator=(const LogJournal &) = delete;

    // Appends one entry stamped with the current time and returns its sequence number.
    std::uint64_t Append(std::string_view text);
    // The same with a given time; for loading and for tests.
    std::uint64_t Append(std::string_view text, std::int64_t timeMs);

    // The sequence number of the last entry; 0 while the journal is empty. Entries run from 1 to it.
    std::uint64_t LastSeq() const;

    // The entry `seq`, or nothing when there is none.
    std::optional<Entry> At(std::uint64_t seq) const;

    // Up to `maxCount` entries after `after`, in order.
    std::vector<Entry> Read(std::uint64_t after, std::size_t maxCount) const;

    // Waits until an entry after `after` exists or `limit` has passed; whether one exists.
    bool WaitForEntryAfter(std::uint64_t after, std::chrono::milliseconds limit) const;

    // Bytes held for the entries: the blocks of texts and the index.
    std::size_t StorageBytes() const;

    int AddListener(Listener listener);
    void RemoveListener(int id);

private:
    struct Slot {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
    };
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
    };

    Slot SlotOf(std::uint64_t seq) const; // caller holds m_mutex
    Entry EntryAt(std::uint64_t seq) const; // caller holds m_mutex
    void NotifyListeners();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_appended;
    std::vector<Block> m_blocks;
    std::vector<std::unique_ptr<Slot[]>> m_index;
    std::uint64_t m_count = 0;

    mutable std::shared_mutex m_listenersMutex; // held shared while listeners run
    std::vector<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
};

} // namespace kelvara::sim
