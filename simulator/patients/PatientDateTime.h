#pragma once

#include <string>
#include <string_view>

namespace kelvara::sim {

// Date-times are local times held as OLE Automation dates: days since 30 December 1899 00:00, the
// fraction being the time of day (for days before that date the fraction still counts forward from
// midnight, so -1.25 is 29 December 1899 06:00). The value 0 stands for a time never set.

struct DateTimeParts {
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Splits a date-time after rounding it to the nearest millisecond. Raises std::runtime_error for a
// value that is not finite or lies outside the years 1 to 9999.
DateTimeParts decodeDateTime(double value);

// Raises std::runtime_error when a part lies outside the calendar (years 1 to 9999) or the clock.
double encodeDateTime(const DateTimeParts &parts);

// "dd/mm/yyyy_hh:nn:ss", the fraction of a second dropped: the text form of the JSON and the hash.
std::string patientDateText(double value);

// "dd.mm.yyyy hh:nn:ss", the form of the debug text.
std::string debugDateText(double value);

// Reads a patient date text by character positions: day 1-2, month 4-5, year 7-10, hour 12-13,
// minutes 15-16, seconds 18-19; the characters between them and after position 19 are not looked
// at. The empty text gives 0. A piece that is empty or not a decimal integer, or a value outside the
// calendar or clock, raises std::runtime_error.
double PacientTextToDateTime(std::string_view aText);

// The current local date and time.
double currentDateTime();

} // namespace kelvara::sim
