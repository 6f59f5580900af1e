#include "models/date_time.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace corvanta {

namespace {

// Daylight-saving arithmetic and the local-time conversions are only checked if the zone has
// daylight saving and a known offset, so the zone is pinned before anything reads it.
const bool kZonePinned = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerHour = 3600 * kMicrosPerSecond;

TEST(DateTimeZone, LocalFieldsConvertWithTheZoneOffsetOfThatDate) {
    ASSERT_TRUE(kZonePinned);
    // 12:00 in Berlin is 11:00Z in winter and 10:00Z in summer.
    EXPECT_EQ(DateTime::fromLocal(2024, 1, 15, 12).microsSinceEpoch(), 1'705'316'400 * kMicrosPerSecond);
    EXPECT_EQ(DateTime::fromLocal(2024, 7, 1, 12).microsSinceEpoch(), 1'719'828'000 * kMicrosPerSecond);
    EXPECT_FALSE(DateTime::fromLocal(2024, 7, 1, 12).isUtc());
}

// Changes to summer time skip an hour of wall clock: 02:00 to 03:00 in Berlin, and in Santiago
// midnight itself, so that a day there starts at 01:00. A time in the gap is the moment of the
// jump plus how far into the gap it was, never an invalid value.
TEST(DateTimeZone, AWallTimeTheClockChangeSkipsIsReadForward) {
    ASSERT_TRUE(kZonePinned);
    // 02:30 on 2024-03-31 does not exist in Berlin: 01:30Z, shown as 03:30.
    const DateTime gap = DateTime::fromLocal(2024, 3, 31, 2, 30);
    EXPECT_EQ(gap.microsSinceEpoch(), 1'711'848'600 * kMicrosPerSecond);
    EXPECT_EQ(gap.toQDateTime().time(), QTime(3, 30));
    EXPECT_EQ(DateTime::fromLocal(2024, 3, 31, 3, 0).microsSinceEpoch(), 1'711'846'800 * kMicrosPerSecond);

    setenv("TZ", "America/Santiago", 1);
    tzset();
    // Chile went from -04 to -03 at 2024-09-08 00:00: that midnight is 04:00Z, shown as 01:00.
    const DateTime midnight = DateTime::fromLocal(2024, 9, 8);
    EXPECT_EQ(midnight.microsSinceEpoch(), 1'725'768'000 * kMicrosPerSecond);
    EXPECT_EQ(midnight.toQDateTime().time(), QTime(1, 0));
    EXPECT_EQ(midnight.toQDateTime().date(), QDate(2024, 9, 8));
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
}

struct IsoCase {
    std::string label;
    DateTime value;
    QString expected;
};

TEST(DateTimeIso, PrintsMillisecondsAlwaysAndMicrosecondsOnlyWhenPresent) {
    const std::vector<IsoCase> cases = {
        {"milliseconds only", DateTime::fromLocal(2024, 3, 9, 9, 5, 7, 12), "2024-03-09T09:05:07.012"},
        {"whole second", DateTime::fromLocal(2024, 3, 9, 9, 5, 7), "2024-03-09T09:05:07.000"},
        {"microseconds", DateTime::fromLocal(2024, 3, 9, 9, 5, 7, 12, 345), "2024-03-09T09:05:07.012345"},
        {"one microsecond", DateTime::fromLocal(2024, 12, 31, 23, 59, 59, 0, 1), "2024-12-31T23:59:59.000001"},
        {"summer time", DateTime::fromLocal(2024, 7, 1, 0, 0, 0, 5), "2024-07-01T00:00:00.005"},
        {"local epoch", DateTime::fromMicrosSinceEpoch(0), "1970-01-01T01:00:00.000"},
        {"before 1970, local", DateTime::fromLocal(1969, 12, 31, 23, 59, 59, 999, 999), "1969-12-31T23:59:59.999999"},
        {"before 1970, sub-millisecond", DateTime::fromLocal(1950, 6, 1, 8, 0, 0, 0, 500), "1950-06-01T08:00:00.000500"},
        {"utc epoch", DateTime::fromMicrosSinceEpoch(0, true), "1970-01-01T00:00:00.000Z"},
        {"utc, one microsecond before 1970", DateTime::fromMicrosSinceEpoch(-1, true), "1969-12-31T23:59:59.999999Z"},
        {"utc, one millisecond before 1970", DateTime::fromMicrosSinceEpoch(-1000, true), "1969-12-31T23:59:59.999Z"},
        {"utc, 1.5 ms before 1970", DateTime::fromMicrosSinceEpoch(-1500, true), "1969-12-31T23:59:59.998500Z"},
        {"utc, recent", DateTime::fromMicrosSinceEpoch(1'700'000'000'123'456, true), "2023-11-14T22:13:20.123456Z"},
    };
    for (const IsoCase& c : cases)
        EXPECT_EQ(c.value.toIso8601(), c.expected) << c.label;
}

struct SplitCase {
    int64_t micros;
    int64_t millis;
};

TEST(DateTimeSplit, MillisecondsRoundTowardsThePast) {
    const std::vector<SplitCase> cases = {
        {0, 0}, {999, 0}, {1999, 1}, {-1, -1}, {-1000, -1}, {-1001, -2}, {-123'456'789, -123'457},
    };
    for (const SplitCase& c : cases) {
        const DateTime value = DateTime::fromMicrosSinceEpoch(c.micros, true);
        EXPECT_EQ(value.millisSinceEpoch(), c.millis) << c.micros;
        EXPECT_EQ(value.toQDateTime().toMSecsSinceEpoch(), c.millis) << c.micros;
    }
}

TEST(DateTimeQt, ConversionKeepsWallClockAndTimeSpec) {
    const DateTime local = DateTime::fromLocal(2024, 3, 9, 9, 5, 7, 12, 999);
    const QDateTime qt = local.toQDateTime();
    EXPECT_EQ(qt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(qt.date(), QDate(2024, 3, 9));
    EXPECT_EQ(qt.time(), QTime(9, 5, 7, 12));
    EXPECT_EQ(DateTime::fromQDateTime(qt), DateTime::fromLocal(2024, 3, 9, 9, 5, 7, 12));

    const DateTime utc = DateTime::fromMicrosSinceEpoch(0, true);
    EXPECT_EQ(utc.toQDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(DateTime::fromQDateTime(utc.toQDateTime()), utc);
}

TEST(DateTimeArithmetic, CalendarDaysKeepTheWallClockAcrossDaylightSaving) {
    struct Case {
        std::string label;
        DateTime from;
        int days;
        DateTime expected;
        int64_t elapsedMicros;
    };
    const std::vector<Case> cases = {
        {"spring forward", DateTime::fromLocal(2024, 3, 30, 12, 0, 0, 0, 250), 1,
         DateTime::fromLocal(2024, 3, 31, 12, 0, 0, 0, 250), 23 * kMicrosPerHour},
        {"fall back", DateTime::fromLocal(2024, 10, 26, 12), 1, DateTime::fromLocal(2024, 10, 27, 12),
         25 * kMicrosPerHour},
        {"backwards over spring", DateTime::fromLocal(2024, 3, 31, 12), -1, DateTime::fromLocal(2024, 3, 30, 12),
         -23 * kMicrosPerHour},
        {"a week before 1970", DateTime::fromLocal(1970, 1, 3, 0, 0, 0, 0, 7), -7,
         DateTime::fromLocal(1969, 12, 27, 0, 0, 0, 0, 7), -7 * 24 * kMicrosPerHour},
    };
    for (const Case& c : cases) {
        const DateTime shifted = c.from.addDays(c.days);
        EXPECT_EQ(shifted, c.expected) << c.label;
        EXPECT_EQ((shifted - c.from).count(), c.elapsedMicros) << c.label;
    }
}

TEST(DateTimeArithmetic, AddMicrosCrossesTheEpochExactly) {
    const DateTime before = DateTime::fromMicrosSinceEpoch(-1, true);
    EXPECT_EQ(before.addMicros(2).toIso8601(), "1970-01-01T00:00:00.000001Z");
    EXPECT_EQ(before.addDuration(Duration(-999)).toIso8601(), "1969-12-31T23:59:59.999Z");
    EXPECT_TRUE(before.addMicros(2).isUtc());
}

TEST(DateTimeCompare, OrderingUsesTheInstantEqualityAlsoTheFlag) {
    const DateTime local = DateTime::fromMicrosSinceEpoch(5);
    const DateTime utc = DateTime::fromMicrosSinceEpoch(5, true);
    EXPECT_NE(local, utc);
    EXPECT_FALSE(local < utc);
    EXPECT_FALSE(utc < local);
    EXPECT_TRUE(local <= utc && local >= utc);
    EXPECT_LT(DateTime::fromMicrosSinceEpoch(-1), DateTime());
    EXPECT_LT(DateTime::fromLocal(2024, 1, 1, 0, 0, 0, 0, 1), DateTime::fromLocal(2024, 1, 1, 0, 0, 0, 0, 2));
    EXPECT_EQ(DateTime(), DateTime::fromMicrosSinceEpoch(0, false));
}

TEST(DateTimeFormat, UsesEnglishNamesAndLocalWallClock) {
    const DateTime value = DateTime::fromLocal(2024, 3, 9, 9, 5, 7);
    EXPECT_EQ(value.format(QStringLiteral("yyyy-MM-dd · HH:mm")), QStringLiteral("2024-03-09 · 09:05"));
    EXPECT_EQ(value.format(QStringLiteral("dddd, MMMM d, yyyy")), QStringLiteral("Saturday, March 9, 2024"));
    // A UTC-flagged instant is still shown as local time.
    EXPECT_EQ(DateTime::fromMicrosSinceEpoch(0, true).format(QStringLiteral("yyyy-MM-dd HH:mm")),
              QStringLiteral("1970-01-01 01:00"));
}

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Clock::resetForTesting(); }
};

TEST_F(ClockTest, OverrideIsUsedUntilReset) {
    DateTime pinned = DateTime::fromLocal(2024, 3, 9, 9, 5, 7, 12, 345);
    Clock::setNowForTesting([&pinned] { return pinned; });
    EXPECT_EQ(Clock::now(), pinned);
    pinned = pinned.addMicros(1);  // the override is asked each time, not copied once
    EXPECT_EQ(Clock::now(), pinned);

    Clock::resetForTesting();
    const DateTime now = Clock::now();
    const int64_t systemMillis = QDateTime::currentMSecsSinceEpoch();
    EXPECT_FALSE(now.isUtc());
    EXPECT_LT(std::abs(now.millisSinceEpoch() - systemMillis), 5000);
}

}  // namespace

}  // namespace corvanta
