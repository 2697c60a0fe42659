#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::sim {

// A file that the run writes (the log, the report), opened so that a launch that fails makes
// nothing: openOutputFiles() opens every one first without changing what it holds, and empties them
// only once all could be opened. Until its stream is released, the file is closed when this goes,
// and removed when it was made here.
class OutputFile
{
public:
    // `option` names the file's option for what the launch says ("--log").
    OutputFile(std::string path, std::string option);
    ~OutputFile();
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&) = delete;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    const std::string &path() const { return m_path; }
    // Whether the file did not exist before it was opened here.
    bool created() const { return m_created; }
    // The open stream, which the caller then owns and closes; the file stays.
    std::FILE *release();

private:
    friend std::optional<std::string> openOutputFiles(std::vector<OutputFile> &files);

    // Opens the file for appending, which makes a missing one and leaves an existing one as it is;
    // the fault as a line naming the file.
    std::optional<std::string> open();
    // Reopens the open file empty, for writing.
    std::optional<std::string> empty();

    std::string m_path;
    std::string m_option;
    std::FILE *m_file = nullptr;
    bool m_created = false;
    // Not a regular file (a pipe, a terminal, /dev/null): nothing to empty, and a pipe reopened would
    // tell its reader that the stream ended.
    bool m_special = false;
};

// Opens every file of `files`, then empties them for writing; the first fault ("PATH: cannot be
// written: REASON") when one cannot be opened. On a fault no file has changed, and the files that
// were made go with `files`.
std::optional<std::string> openOutputFiles(std::vector<OutputFile> &files);

} // namespace kelvara::sim
