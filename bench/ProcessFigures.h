#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kelvara::sim {

// What the system counts of another process, read from /proc.
struct ProcessFigures {
    // Private_Clean + Private_Dirty of /proc/PID/smaps_rollup: the memory no other process shares.
    std::size_t privateBytes = 0;
    // Private_Dirty alone: what the process wrote. Private_Clean also holds the pages of its program
    // and libraries that no other process has mapped, so it shrinks as more copies run.
    std::size_t privateDirtyBytes = 0;
    std::size_t threads = 0;
    // Voluntary and involuntary context switches of all its threads so far: each time one of them
    // was woken or put off the processor.
    std::uint64_t contextSwitches = 0;
    // Processor time of all its threads so far (the first figure of each thread's schedstat).
    std::uint64_t cpuNs = 0;
};

// std::runtime_error when the process is gone.
ProcessFigures processFigures(pid_t pid);

} // namespace kelvara::sim
