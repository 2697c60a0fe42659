/*
 * Reads the resident page count, the second field of /proc/self/statm, times the page size; an
 * unreadable file leaves it 0.
 */
#include "ResidentMemory.h"

#include <unistd.h>

#include <fstream>

namespace kelvara::sim {

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t totalPages = 0;
    std::size_t residentPages = 0;
    statm >> totalPages >> residentPages;
    return residentPages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace kelvara::sim
