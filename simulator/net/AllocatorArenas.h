#pragma once

namespace kelvara::sim {

// Limits the C library's allocation arenas to two, where the C library has them (a no-op elsewhere,
// and when the environment names a limit with MALLOC_ARENA_MAX). Call it first thing in main,
// before any thread starts.
//
// The device serves connections and notifications on many threads. The C library gives a thread
// that finds the arenas busy one of its own, up to eight per core, and keeps what was freed in each
// for later use there, so over a long run the resident memory wanders up by tens of MiB although
// nothing grows. Two arenas keep it level at the same request rate.
void limitAllocatorArenas();

} // namespace kelvara::sim
