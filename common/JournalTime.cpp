/*
 * Formats millisecond times with one LocalTimeFormatter per thread, made on that thread's first
 * call.
 */
#include "common/JournalTime.h"

#include "common/LocalTimeFormatter.h"

namespace kelvara {

std::string localTimeText(std::int64_t timeMs)
{
    thread_local LocalTimeFormatter formatter;
    return formatter.text(timeMs);
}

} // namespace kelvara
