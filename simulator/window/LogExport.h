#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <thread>

namespace kelvara::sim {

class LogJournal;

// Saves the journal's whole content (every entry it keeps, not only what a view shows) to a file,
// on a thread of its own so that the window goes on while a million entries are written:
// - Text: one entry a line after its local time, as the --log file has it
//   ("2026-12-17 09:42:05.123 Client connected: 127.0.0.1");
// - JsonLines: one JSON object a line, {"seq":1,"time":"2026-12-17 09:42:05.123","text":"..."}.
// The entries saved are those kept when the save starts.
//
// Thread contract: make, use and destroy it on one thread that runs an event loop; the outcome is
// delivered there. The destructor waits for a save under way.
class LogExport : public QObject
{
public:
    enum class Format { Text, JsonLines };
    // The file written and the entries in it, or the reason it could not be written.
    struct Outcome {
        QString path;
        bool written = false;
        std::uint64_t entries = 0;
        QString error;
    };
    using Receiver = std::function<void(const Outcome &)>;

    explicit LogExport(const LogJournal &journal);
    ~LogExport() override;

    LogExport(const LogExport &) = delete;
    LogExport &operator=(const LogExport &) = delete;

    // Starts a save unless one is under way (then returns false).
    bool save(const QString &path, Format format, Receiver receiver);
    bool running() const { return m_running; }
    // Waits for a save under way to end; its outcome is then not delivered.
    void wait();

    // The save itself, on the caller's thread.
    static Outcome write(const LogJournal &journal, const QString &path, Format format);

private:
    const LogJournal &m_journal;
    bool m_running = false;
    std::thread m_thread;
};

} // namespace kelvara::sim
