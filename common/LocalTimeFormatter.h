#pragma once

#include <cstdint>
#include <string>

namespace kelvara {

// Writes a time as local time to the millisecond, "2026-12-17 09:42:05.123", for lines written by
// the thousand: the time zone is read once, when the formatter is made, and the date and time of a
// second are worked out once for every line within it. Daylight saving changes are followed (the
// zone's rules are read with it); a zone changed while the program runs is not.
//
// Thread contract: one formatter per thread.
class LocalTimeFormatter
{
public:
    LocalTimeFormatter();

    // Appends the text of `timeMs` (milliseconds since 1970-01-01 00:00 UTC) to `out`.
    void append(std::int64_t timeMs, std::string &out);
    std::string text(std::int64_t timeMs);

    static constexpr std::size_t kLength = 23;

private:
    static constexpr std::size_t kSecondLength = 19; // "2026-12-17 09:42:05"

    std::int64_t m_second;
    char m_secondText[kSecondLength] = {};
};

} // namespace kelvara
