/*
 * Converts between OLE Automation date values and calendar parts, and between those values and the
 * fixed-position texts of the patient JSON and the debug view. decodeDateTime and encodeDateTime
 * do the arithmetic on std::chrono day counts from 30 December 1899. The formatters decode a value
 * and print its parts, the parser cuts a text into numbers and encodes them, and currentDateTime
 * encodes Qt's local clock.
 */
#include "patients/PatientDateTime.h"

#include "common/DecimalInteger.h"
#include "common/Utf8.h"

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kelvara::sim {

namespace {

using namespace std::chrono;

constexpr long long kMsPerDay = 86'400'000;
constexpr sys_days kOleEpoch = sys_days(year(1899) / December / 30);

long long dayNumber(const year_month_day &date)
{
    // Whole days from the OLE epoch, negative before it: 31 December 1899 gives 1, 29 December
    // 1899 gives -1.
    return (sys_days(date) - kOleEpoch).count();
}

const long long kFirstDay = dayNumber(year(1) / January / 1);
const long long kLastDay = dayNumber(year(9999) / December / 31);

std::string formatDateTime(double value, char dateSeparator, char between)
{
    const auto p = decodeDateTime(value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d%c%02d%c%04d%c%02d:%02d:%02d", p.day, dateSeparator, p.month,
        dateSeparator, p.year, between, p.hour, p.minute, p.second);
    return buffer;
}

std::runtime_error badDateTime(std::string_view text)
{
    return std::runtime_error("\"" + std::string(text) + "\" is not a date and time (dd/mm/yyyy_hh:nn:ss)");
}

} // namespace

DateTimeParts decodeDateTime(double value)
{
    if (!std::isfinite(value) || std::trunc(value) < static_cast<double>(kFirstDay)
        || std::trunc(value) > static_cast<double>(kLastDay)) {
        throw std::runtime_error("The date and time lie outside the years 1 to 9999");
    }
    // trunc goes toward zero, so for -1.25 the whole part is -1 and fabs below gives the fraction
    // 0.25, read forward from midnight of day -1.
    const double whole = std::trunc(value);
    auto dayCount = static_cast<long long>(whole);
    // Rounding before the seconds are cut keeps 09:42:05 (held as 09:42:04.9999...) at 05.
    auto ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    // Rounding can reach a whole day: 1.9999999999 gives 86,400,000 ms, which becomes 00:00 of day
    // 2 (1 January 1900). That carry can push the last day past 9999, so the range is tested
    // again.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++dayCount;
    }
    if (dayCount > kLastDay) {
        throw std::runtime_error("The date and time lie outside the years 1 to 9999");
    }
    const year_month_day date(kOleEpoch + days(dayCount));
    DateTimeParts parts;
    parts.year = static_cast<int>(date.year());
    parts.month = static_cast<int>(static_cast<unsigned>(date.month()));
    parts.day = static_cast<int>(static_cast<unsigned>(date.day()));
    parts.hour = static_cast<int>(ms / 3'600'000);
    parts.minute = static_cast<int>(ms / 60'000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

double encodeDateTime(const DateTimeParts &parts)
{
    // The date is built before the range test, and date.ok() then rejects days such as 31 April.
    const year_month_day date(
        year(parts.year), month(static_cast<unsigned>(parts.month)), day(static_cast<unsigned>(parts.day)));
    if (parts.year < 1 || parts.year > 9999 || parts.month < 1 || parts.day < 1 || !date.ok() || parts.hour < 0
        || parts.hour > 23 || parts.minute < 0 || parts.minute > 59 || parts.second < 0 || parts.second > 59
        || parts.millisecond < 0 || parts.millisecond > 999) {
        throw std::runtime_error("Not a date of the calendar or a time of the clock");
    }
    const auto dayCount = static_cast<double>(dayNumber(date));
    const double time
        = static_cast<double>(((parts.hour * 60LL + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond)
        / static_cast<double>(kMsPerDay);
    // Before the epoch the time is subtracted, the inverse of decodeDateTime: day -1 at 06:00
    // gives -1 - 0.25 = -1.25.
    return dayCount < 0 ? dayCount - time : dayCount + time;
}

std::string patientDateText(double value)
{
    return formatDateTime(value, '/', '_');
}

std::string debugDateText(double value)
{
    return formatDateTime(value, '.', ' ');
}

double PacientTextToDateTime(std::string_view aText)
{
    if (aText.empty()) {
        return 0.0;
    }
    const auto characters = decodeUtf8Lenient(aText);
    // A piece cut short by the end of the text keeps what there is; an empty piece is no number.
    const auto piece = [&](std::size_t position, std::size_t length) {
        std::string ascii;
        // A piece that starts past the end stays empty and fails to parse, so "05/03/2024_09:42"
        // is refused for want of seconds.
        if (position - 1 < characters.size()) {
            for (const char32_t c : characters.substr(position - 1, length)) {
                // Positions count decoded characters, not bytes; a character above U+007F in any
                // piece refuses the whole text.
                if (c > 0x7F) {
                    throw badDateTime(aText);
                }
                ascii += static_cast<char>(c);
            }
        }
        const auto number = parseDecimalInt32(ascii);
        if (!number) {
            throw badDateTime(aText);
        }
        return *number;
    };
    DateTimeParts parts;
    // "05/03/2024_09:42:05" gives day 5, month 3, year 2024 and 09:42:05; the separators are
    // skipped by position.
    parts.day = piece(1, 2);
    parts.month = piece(4, 2);
    parts.year = piece(7, 4);
    parts.hour = piece(12, 2);
    parts.minute = piece(15, 2);
    parts.second = piece(18, 2);
    try {
        return encodeDateTime(parts);
    } catch (const std::runtime_error &) {
        throw badDateTime(aText);
    }
}

double currentDateTime()
{
    // Local time with its milliseconds, so the value carries a fraction of a second that
    // patientDateText drops.
    const auto now = QDateTime::currentDateTime();
    const auto date = now.date();
    const auto time = now.time();
    return encodeDateTime(
        DateTimeParts{ date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec() });
}

} // namespace kelvara::sim
