/*
 * Writes every entry the journal keeps to a file, either on the caller's thread (write) or on a
 * thread of its own (save), which hands the Outcome back through a queued call on this object's
 * thread. Only one save runs at a time: save sets m_running and the queued call clears it just
 * before the receiver runs, so a receiver may start the next save.
 */
#include "window/LogExport.h"

#include "common/JsonValue.h"
#include "common/JsonWriter.h"
#include "common/LocalTimeFormatter.h"
#include "device/LogJournal.h"
#include "window/BackgroundPriority.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace kelvara::sim {

namespace {

// Entries read under one hold of the journal's lock.
constexpr std::size_t kExportBatch = 4096;

} // namespace

LogExport::LogExport(const LogJournal &journal)
    : m_journal(journal)
{
}

LogExport::~LogExport()
{
    // Joins the save's thread, whose lambda reads m_journal through this object, so that thread
    // cannot outlive the object.
    wait();
}

void LogExport::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool LogExport::save(const QString &path, Format format, Receiver receiver)
{
    if (m_running) {
        return false;
    }
    // A finished save's thread stays joinable until it is joined, and assigning to a joinable
    // std::thread calls std::terminate.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_running = true;
    m_thread = std::thread([this, path, format, receiver = std::move(receiver)] {
        lowerThisThreadsPriority();
        const Outcome outcome = write(m_journal, path, format);
        QMetaObject::invokeMethod(
            this,
            [this, outcome, receiver] {
                m_running = false;
                receiver(outcome);
            },
            Qt::QueuedConnection);
    });
    return true;
}

LogExport::Outcome LogExport::write(const LogJournal &journal, const QString &path, Format format)
{
    Outcome outcome;
    outcome.path = path;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(
        std::fopen(QFile::encodeName(path).constData(), "wb"), &std::fclose);
    if (!file) {
        outcome.error = QString::fromLocal8Bit(std::strerror(errno));
        return outcome;
    }
    LocalTimeFormatter formatter;
    // Fixed before the loop, so entries appended during the save lie past last and are not read.
    const std::uint64_t last = journal.lastSeq();
    std::uint64_t after = 0;
    std::string lines;
    bool failed = false;
    // Each turn writes one batch and moves `after` past it; the journal's length bounds the turns.
    while (after < last && !failed) {
        // With entries 1 to 10000 kept, the reads ask for 4096, 4096 and then 1808 entries.
        const auto batch
            = journal.read(after, static_cast<std::size_t>(std::min<std::uint64_t>(kExportBatch, last - after)));
        if (batch.empty()) {
            break;
        }
        lines.clear();
        for (const LogJournal::Entry &entry : batch) {
            if (format == Format::Text) {
                formatter.append(entry.timeMs, lines);
                lines += ' ';
                lines += entry.text;
            } else {
                JsonValue object = JsonValue::object();
                object.add("seq", JsonValue::number(static_cast<std::int64_t>(entry.seq)))
                    .add("time", JsonValue::string(formatter.text(entry.timeMs)))
                    .add("text", JsonValue::string(entry.text));
                lines += toCompactText(object);
            }
            lines += '\n';
        }
        failed = std::fwrite(lines.data(), 1, lines.size(), file.get()) != lines.size();
        outcome.entries += batch.size();
        after = batch.back().seq;
    }
    // Buffered bytes may fail only when flushed. On any failure the count goes back to 0, so an
    // Outcome with an error never reports entries.
    if (failed || std::fflush(file.get()) != 0) {
        outcome.error = QString::fromLocal8Bit(std::strerror(errno));
        outcome.entries = 0;
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

} // namespace kelvara::sim
