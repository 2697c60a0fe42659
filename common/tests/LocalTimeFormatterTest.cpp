#include "common/LocalTimeFormatter.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kelvara {

namespace {

void useZone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

std::string toolkitText(std::int64_t timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

// Milliseconds since 1970 of a UTC date and time.
std::int64_t utcMs(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc())
        .toMSecsSinceEpoch();
}

// Across both daylight saving changes of a year, the text follows the zone's clock, also for the
// lines of one second on either side of the change.
TEST(LocalTimeFormatter, FollowsDaylightSavingChanges)
{
    useZone("Europe/Prague");
    LocalTimeFormatter formatter;
    struct Case {
        std::int64_t timeMs;
        const char *text;
    };
    const Case cases[] = {
        { utcMs(2026, 3, 29, 0, 59, 59, 999), "2026-03-29 01:59:59.999" },
        { utcMs(2026, 3, 29, 1, 0, 0, 0), "2026-03-29 03:00:00.000" },
        { utcMs(2026, 10, 25, 0, 59, 59, 998), "2026-10-25 02:59:59.998" },
        { utcMs(2026, 10, 25, 0, 59, 59, 999), "2026-10-25 02:59:59.999" },
        { utcMs(2026, 10, 25, 1, 0, 0, 1), "2026-10-25 02:00:00.001" },
        { utcMs(2026, 12, 31, 23, 0, 0, 5), "2027-01-01 00:00:00.005" },
        { utcMs(1969, 12, 31, 22, 59, 59, 250), "1969-12-31 23:59:59.250" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(formatter.text(c.timeMs), c.text);
    }
}

// Over a day around a change, in steps that cross seconds, minutes and hours in either order, the
// text is the toolkit's.
TEST(LocalTimeFormatter, MatchesTheToolkitsLocalTime)
{
    for (const char *zone : { "Europe/Prague", "America/New_York", "UTC", "Asia/Kolkata" }) {
        SCOPED_TRACE(zone);
        useZone(zone);
        LocalTimeFormatter formatter;
        const std::int64_t start = utcMs(2026, 11, 1, 0, 0, 0, 0);
        for (std::int64_t step = 0; step < 2000; ++step) {
            const std::int64_t timeMs = start + step * 43'217 - (step % 3 == 0 ? 1'500 : 0);
            ASSERT_EQ(formatter.text(timeMs), toolkitText(timeMs)) << timeMs;
        }
        std::string appended = "x";
        formatter.append(start + 7, appended);
        EXPECT_EQ(appended, "x" + toolkitText(start + 7));
    }
}

} // namespace

} // namespace kelvara
