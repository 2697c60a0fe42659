/*
 * Formats millisecond times as local "YYYY-MM-DD hh:mm:ss.mmm". The constructor loads the time
 * zone once. append converts the whole second to calendar fields only when it differs from the
 * last one seen, and keeps that second's 19 characters in m_secondText. Lines within one second
 * therefore reuse one conversion and add only their milliseconds.
 */
#include "common/LocalTimeFormatter.h"

#include <climits>
#include <ctime>

namespace kelvara {

namespace {

void localTime(std::time_t seconds, std::tm &fields)
{
#ifdef _WIN32
    // The Windows and POSIX functions take the same two arguments in opposite order, and both fill
    // the caller's struct.
    localtime_s(&fields, &seconds);
#else
    localtime_r(&seconds, &fields);
#endif
}

// Writes `value` as `width` decimal digits, zeros in front.
char *digits(char *out, int value, int width)
{
    // Digits are filled from the right, so only the lowest `width` digits are kept; `value` is
    // expected not to be negative.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

} // namespace

// No second computed in append equals INT64_MIN, so the first call always converts.
LocalTimeFormatter::LocalTimeFormatter()
    : m_second(INT64_MIN)
{
    // Read once here: the C library's localtime() would look at the zone file again for every call.
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
}

void LocalTimeFormatter::append(std::int64_t timeMs, std::string &out)
{
    // Rounded down, also before 1970.
    const std::int64_t second = timeMs >= 0 ? timeMs / 1000 : -((-timeMs + 999) / 1000);
    // The result is always 0 to 999. For -1 ms the second is -1 and the millisecond 999, which is
    // 23:59:59.999 UTC on the last day of 1969.
    const auto millisecond = static_cast<int>(timeMs - second * 1000);
    if (second != m_second) {
        std::tm fields{};
        localTime(static_cast<std::time_t>(second), fields);
        char *out = digits(m_secondText, fields.tm_year + 1900, 4);
        *out++ = '-';
        out = digits(out, fields.tm_mon + 1, 2);
        *out++ = '-';
        out = digits(out, fields.tm_mday, 2);
        *out++ = ' ';
        out = digits(out, fields.tm_hour, 2);
        *out++ = ':';
        out = digits(out, fields.tm_min, 2);
        *out++ = ':';
        digits(out, fields.tm_sec, 2);
        m_second = second;
    }
    // Only the 19 bytes are taken; the buffer holds no terminating zero.
    out.append(m_secondText, kSecondLength);
    const char milliseconds[] = { '.', static_cast<char>('0' + millisecond / 100),
        static_cast<char>('0' + millisecond / 10 % 10), static_cast<char>('0' + millisecond % 10) };
    out.append(milliseconds, sizeof milliseconds);
}

std::string LocalTimeFormatter::text(std::int64_t timeMs)
{
    std::string out;
    out.reserve(kLength);
    append(timeMs, out);
    return out;
}

} // namespace kelvara
