/*
 * Opens the files a run writes in two passes, so that a failed launch leaves every file as it was.
 * openOutputFiles() first opens each file for appending, which creates missing files and leaves
 * existing content untouched. Only when all files are open does it truncate the regular ones.
 * Until release() hands over the stream, the destructor closes the file and removes it if this
 * object created it.
 */
#include "launch/OutputFile.h"

#include "device/LogText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvara::sim {

OutputFile::OutputFile(std::string path, std::string option)
    : m_path(std::move(path))
    , m_option(std::move(option))
{
}

OutputFile::OutputFile(OutputFile &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_option(std::move(other.m_option))
    , m_file(std::exchange(other.m_file, nullptr))
    , m_created(std::exchange(other.m_created, false))
    , m_special(other.m_special)
{
}

OutputFile::~OutputFile()
{
    if (m_file == nullptr) {
        return;
    }
    std::fclose(m_file);
    if (m_created) {
        std::remove(m_path.c_str());
    }
}

std::FILE *OutputFile::release()
{
    return std::exchange(m_file, nullptr);
}

std::optional<std::string> OutputFile::open()
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    const bool existed = fs::exists(m_path, ignored);
    // Anything that exists but is not a regular file is never truncated later.
    m_special = existed && !fs::is_regular_file(m_path, ignored);
#ifndef _WIN32
    if (fs::is_fifo(m_path, ignored)) {
        // Opening a named pipe for writing waits until a program reads it: said first, so that a
        // launch never waits without a word.
        const int pipe = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe >= 0) {
            ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) & ~O_NONBLOCK);
            m_file = ::fdopen(pipe, "w");
            if (m_file == nullptr) {
                ::close(pipe);
            }
        } else if (errno == ENXIO) {
            std::fprintf(stderr, "KelvaraSimulator: %s: waiting for a program to read this pipe (%s)\n",
                escapedLogText(m_path).c_str(), m_option.c_str());
            std::fflush(stderr);
        }
    }
#endif
    if (m_file == nullptr) {
        // Append mode creates a missing file without truncating an existing one.
        m_file = std::fopen(m_path.c_str(), "a");
    }
    if (m_file == nullptr) {
        return m_path + ": cannot be written: " + std::strerror(errno);
    }
    // A file counts as created only once it has been opened successfully.
    m_created = !existed;
    return std::nullopt;
}

std::optional<std::string> OutputFile::empty()
{
    if (m_special) {
        return std::nullopt;
    }
    // Truncates the file. If freopen fails, the original stream is gone too, so a file made here
    // is removed.
    m_file = std::freopen(m_path.c_str(), "w", m_file);
    if (m_file == nullptr) {
        const std::string fault = m_path + ": cannot be written: " + std::strerror(errno);
        if (m_created) {
            std::remove(m_path.c_str());
        }
        return fault;
    }
    return std::nullopt;
}

std::optional<std::string> openOutputFiles(std::vector<OutputFile> &files)
{
    // Every file is opened before any is emptied, so one that cannot be opened leaves the others'
    // contents untouched.
    for (OutputFile &file : files) {
        if (auto fault = file.open()) {
            return fault;
        }
    }
    for (OutputFile &file : files) {
        if (auto fault = file.empty()) {
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace kelvara::sim
