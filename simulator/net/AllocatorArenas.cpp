/*
 * Caps glibc's malloc arenas at two through mallopt unless MALLOC_ARENA_MAX already sets a limit.
 */
#include "net/AllocatorArenas.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvara::sim {

void limitAllocatorArenas()
{
#if defined(__GLIBC__)
    constexpr int kArenas = 2;
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        mallopt(M_ARENA_MAX, kArenas);
    }
#endif
}

} // namespace kelvara::sim
