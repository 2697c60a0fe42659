/*
 * Tests the conversion of day-count date-times (whole days from 30/12/1899 plus a fraction of a
 * day) to and from text, and the reading of the local clock. Formatting is checked in two forms:
 * the patient form with slashes and an underscore, and the debug form with dots and a space. The
 * chosen values sit around rounding, midnight, the epoch and a leap day. Reading is checked by
 * formatting its result again, so both directions must agree.
 */
#include "patients/PatientDateTime.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace kelvara::sim {

namespace {

// Milliseconds in a day, so 0.4 / kMsPerDay is a fraction of a day equal to 0.4 ms.
constexpr double kMsPerDay = 86'400'000.0;

// 14 December 2020 is day 44179 of the OLE Automation calendar.
constexpr double kDecember14 = 44179.0;

// Adds the seconds since midnight over 86400 to the day; at(kDecember14, 9, 42, 5) adds 34925 /
// 86400, about 0.404225.
double at(double day, int hour, int minute, int second)
{
    return day + ((hour * 60.0 + minute) * 60.0 + second) / 86400.0;
}

struct TextCase {
    const char *name;
    double value;
    const char *patientText;
    const char *debugText;
};

class PatientDateText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(PatientDateText, FormatsTheRoundedTime)
{
    const auto &c = GetParam();
    EXPECT_EQ(patientDateText(c.value), c.patientText);
    EXPECT_EQ(debugDateText(c.value), c.debugText);
}

// The cases show that a value is rounded to the nearest millisecond and the milliseconds are then
// dropped. A value 0.4 ms below 09:42:05 prints 05, 999 ms above it still prints 05, and 0.3 ms
// before midnight moves to the next date. -1.25 gives 29/12/1899 06:00, so before the epoch the
// fraction counts forward from the start of day -1.
INSTANTIATE_TEST_SUITE_P(Cases, PatientDateText,
    ::testing::Values(TextCase{ "Zero", 0.0, "30/12/1899_00:00:00", "30.12.1899 00:00:00" },
        TextCase{ "Exact", at(kDecember14, 9, 42, 5), "14/12/2020_09:42:05", "14.12.2020 09:42:05" },
        // Summing the parts leaves the value a hair below 05 seconds; it must not print 04.
        TextCase{ "SummedParts", kDecember14 + 9 / 24.0 + 42 / 1440.0 + 5 / 86400.0, "14/12/2020_09:42:05",
            "14.12.2020 09:42:05" },
        TextCase{
            "JustBelow", at(kDecember14, 9, 42, 5) - 0.4 / kMsPerDay, "14/12/2020_09:42:05", "14.12.2020 09:42:05" },
        TextCase{ "FractionDropped", at(kDecember14, 9, 42, 5) + 999.0 / kMsPerDay, "14/12/2020_09:42:05",
            "14.12.2020 09:42:05" },
        TextCase{
            "RoundsIntoNextDay", kDecember14 + 1.0 - 0.3 / kMsPerDay, "15/12/2020_00:00:00", "15.12.2020 00:00:00" },
        TextCase{ "BeforeTheEpoch", -1.25, "29/12/1899_06:00:00", "29.12.1899 06:00:00" },
        TextCase{ "LeapDay", 45351.5, "29/02/2024_12:00:00", "29.02.2024 12:00:00" }),
    [](const auto &info) { return std::string(info.param.name); });

// Values far outside the supported years, NaN and infinity make formatting throw instead of giving
// text.
TEST(PatientDateTime, OutOfRangeValuesFailToFormat)
{
    for (const double value :
        { 1.0e9, -1.0e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        EXPECT_THROW(patientDateText(value), std::runtime_error) << value;
    }
}

// Each set of parts, millisecond included, must come back unchanged at the first and last
// supported instants and on both sides of the epoch.
TEST(PatientDateTime, EncodingAndDecodingAgreeAcrossTheEpoch)
{
    for (const auto &parts : { DateTimeParts{ 1, 1, 1, 0, 0, 0, 0 }, DateTimeParts{ 1899, 12, 29, 6, 0, 0, 0 },
             DateTimeParts{ 1899, 12, 30, 23, 59, 59, 999 }, DateTimeParts{ 2020, 12, 14, 9, 42, 5, 0 },
             DateTimeParts{ 9999, 12, 31, 23, 59, 59, 999 } }) {
        const auto back = decodeDateTime(encodeDateTime(parts));
        EXPECT_EQ(back.year, parts.year);
        EXPECT_EQ(back.month, parts.month);
        EXPECT_EQ(back.day, parts.day);
        EXPECT_EQ(back.hour, parts.hour);
        EXPECT_EQ(back.minute, parts.minute);
        EXPECT_EQ(back.second, parts.second);
        EXPECT_EQ(back.millisecond, parts.millisecond);
    }
}

struct ReadCase {
    const char *name;
    const char *text;
    const char *readsAs; // patient date text of the result, or null when reading fails
};

class PatientDateReading : public ::testing::TestWithParam<ReadCase>
{
};

// A case with readsAs formats what was read; a null readsAs means reading must throw.
TEST_P(PatientDateReading, TakesDigitsByPosition)
{
    const auto &c = GetParam();
    if (c.readsAs) {
        EXPECT_EQ(patientDateText(PacientTextToDateTime(c.text)), c.readsAs);
    } else {
        EXPECT_THROW(PacientTextToDateTime(c.text), std::runtime_error);
    }
}

// Digits are taken by position. An empty text is day zero, and dots, spaces or a non-ASCII
// character are accepted between pieces. Text after the seconds is ignored, and a one-digit
// seconds piece is allowed. Year-first order, a missing time or seconds, impossible dates, an
// out-of-range hour, minute or second, and any non-digit inside a piece all fail.
INSTANTIATE_TEST_SUITE_P(Cases, PatientDateReading,
    ::testing::Values(ReadCase{ "Empty", "", "30/12/1899_00:00:00" },
        ReadCase{ "OwnForm", "14/12/2020_09:42:05", "14/12/2020_09:42:05" },
        ReadCase{ "OtherSeparators", "14.12.2020 09.42.05", "14/12/2020_09:42:05" },
        ReadCase{ "TailIgnored", "14/12/2020_09:42:05.750 and more", "14/12/2020_09:42:05" },
        ReadCase{ "AccentedSeparator", "14é12é2020_09:42:05", "14/12/2020_09:42:05" },
        ReadCase{ "ShortLastPiece", "14/12/2020_09:42:5", "14/12/2020_09:42:05" },
        ReadCase{ "LeapDay", "29/02/2024_23:59:59", "29/02/2024_23:59:59" },
        ReadCase{ "FirstYear", "01/01/0001_00:00:00", "01/01/0001_00:00:00" },
        ReadCase{ "BeforeTheEpoch", "29/12/1899_06:00:00", "29/12/1899_06:00:00" },
        ReadCase{ "YearFirst", "2020-12-14 09:42:05", nullptr }, ReadCase{ "DateOnly", "14/12/2020", nullptr },
        ReadCase{ "NoSeconds", "14/12/2020_09:42", nullptr },
        ReadCase{ "Day30February", "30/02/2020_00:00:00", nullptr },
        ReadCase{ "Day29In2021", "29/02/2021_00:00:00", nullptr },
        ReadCase{ "DayZero", "00/12/2020_00:00:00", nullptr }, ReadCase{ "Month13", "14/13/2020_00:00:00", nullptr },
        ReadCase{ "YearZero", "14/12/0000_00:00:00", nullptr }, ReadCase{ "Hour24", "14/12/2020_24:00:00", nullptr },
        ReadCase{ "Minute60", "14/12/2020_09:60:00", nullptr }, ReadCase{ "Second60", "14/12/2020_09:42:60", nullptr },
        ReadCase{ "Letters", "ab/12/2020_09:42:05", nullptr },
        ReadCase{ "SpaceInPiece", " 4/12/2020_09:42:05", nullptr },
        ReadCase{ "AccentedDigit", "1é/12/2020_09:42:05", nullptr }),
    [](const auto &info) { return std::string(info.param.name); });

// Brackets currentDateTime between two readings of Qt's local time, encoded through the same
// parts, so it must lie between them.
TEST(PatientDateTime, CurrentDateTimeIsTheLocalClock)
{
    const auto asDateTime = [](const QDateTime &moment) {
        return encodeDateTime(DateTimeParts{ moment.date().year(), moment.date().month(), moment.date().day(),
            moment.time().hour(), moment.time().minute(), moment.time().second(), moment.time().msec() });
    };
    const double before = asDateTime(QDateTime::currentDateTime());
    const double now = currentDateTime();
    const double after = asDateTime(QDateTime::currentDateTime());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace

} // namespace kelvara::sim
