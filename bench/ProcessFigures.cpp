/*
 * Reads another process's figures from its /proc folder: private memory from smaps_rollup, then
 * context switches from each thread's status and processor time from each thread's schedstat,
 * summed over the threads listed under task. A thread whose files cannot be read adds zeros but is
 * still counted. Only a missing task folder or an empty one throws.
 */
#include "ProcessFigures.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kelvara::sim {

namespace {

// The number after `key` in a "Key:   value" file.
std::uint64_t valueOf(const std::string &path, const std::string &key, bool required = true)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) == 0) {
            // std::stoull skips the spaces after the key and stops at the first non-digit, so
            // "Private_Dirty:    12 kB" gives 12.
            return std::stoull(line.substr(key.size()));
        }
    }
    if (required) {
        throw std::runtime_error(path + " has no " + key);
    }
    return 0;
}

} // namespace

ProcessFigures processFigures(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    ProcessFigures figures;
    const std::string rollup = folder + "/smaps_rollup";
    // smaps_rollup gives kB, hence the factor of 1024.
    figures.privateDirtyBytes = valueOf(rollup, "Private_Dirty:") * 1024;
    figures.privateBytes = valueOf(rollup, "Private_Clean:") * 1024 + figures.privateDirtyBytes;
    std::error_code error;
    // A thread that ends meanwhile takes its count with it: the figure is of the threads that remain.
    for (const auto &task : std::filesystem::directory_iterator(folder + "/task", error)) {
        const std::string status = task.path().string() + "/status";
        figures.contextSwitches += valueOf(status, "voluntary_ctxt_switches:", false)
            + valueOf(status, "nonvoluntary_ctxt_switches:", false);
        std::uint64_t cpuNs = 0;
        // A failed read leaves cpuNs at 0 rather than throwing.
        std::ifstream(task.path().string() + "/schedstat") >> cpuNs;
        figures.cpuNs += cpuNs;
        ++figures.threads;
    }
    // The error is set when the task folder cannot be opened.
    if (error || figures.threads == 0) {
        throw std::runtime_error("process " + std::to_string(pid) + " is gone");
    }
    return figures;
}

} // namespace kelvara::sim
