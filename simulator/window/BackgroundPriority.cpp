#include "window/BackgroundPriority.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kelvara::sim {

namespace {

#if defined(__linux__)
// A nice value between the window's (0) and the lowest (19): well behind the window, ahead of idle
// work.
constexpr int kBackgroundNice = 10;
#endif

} // namespace

void lowerThisThreadsPriority()
{
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
    // On Linux a nice value belongs to the thread, named by its own id.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kBackgroundNice);
#endif
}

} // namespace kelvara::sim
