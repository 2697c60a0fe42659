#include "net/DescriptorLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace kelvara::sim {

void raiseDescriptorLimit()
{
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
        return;
    }
    limit.rlim_cur = limit.rlim_max;
    // Refused where the hard limit is above what the kernel allows a process (some systems report
    // it as unlimited); the soft limit then stays as it was.
    setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

std::optional<std::size_t> descriptorLimit()
{
#ifdef _WIN32
    return std::nullopt;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
#endif
}

} // namespace kelvara::sim
