/*
 * Checks that format_timestamp turns an instant into its local minute as "YYYY-MM-DD_HH-MM", read
 * under the zone in TZ, and that take_timestamp yields text of that shape. It also checks that an
 * instant whose year cannot be broken down ends the process with code 101 and an internal-fault
 * message. Each case sets TZ through ScopedEnv before the call it checks.
 */
#include "backup/timestamp.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <optional>
#include <ostream>
#include <regex>

#include "fixture.hpp"
#include "support/param_name.hpp"

namespace halvorn::backup {
namespace {

using backup_test::ScopedEnv;

// 2025-03-07 00:00:00 UTC.
constexpr std::time_t march_7 = 1741305600;

// One parameter: a test name, a POSIX TZ value, an instant in seconds since the epoch, and the
// text expected for it.
struct Case {
    const char* name;
    const char* tz;
    std::time_t instant;
    const char* expected;
};

// Lets gtest show a failing case by its name, zone and instant.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << " (TZ=" << c.tz << ", " << c.instant << ")"; }

class TimestampFormat : public ::testing::TestWithParam<Case> {};

TEST_P(TimestampFormat, NamesTheLocalMinuteThatHasBegun) {
    const Case& c = GetParam();
    const ScopedEnv tz("TZ", std::string(c.tz));
    EXPECT_EQ(format_timestamp(c.instant), c.expected);
}

// POSIX zone rules need no zone database; "UTC-3" is three hours east of UTC.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampFormat,
    ::testing::Values(
        Case{"SecondsAreDroppedNotRounded", "UTC0", march_7 + 9 * 3600 + 5 * 60 + 59, "2025-03-07_09-05"},
        Case{"LastSecondOfTheDay", "UTC0", march_7 + 23 * 3600 + 59 * 60 + 59, "2025-03-07_23-59"},
        Case{"Midnight", "UTC0", march_7 + 24 * 3600, "2025-03-08_00-00"},
        Case{"ZoneEastOfUtcMovesToTheNextDay", "UTC-3", march_7 + 21 * 3600 + 30 * 60, "2025-03-08_00-30"},
        Case{"ZoneWestOfUtc", "EST5EDT,M3.2.0,M11.1.0", march_7 + 12 * 3600, "2025-03-07_07-00"},
        // 2025-07-01 12:00 UTC: daylight saving time is in force there.
        Case{"DaylightSavingTimeIncluded", "EST5EDT,M3.2.0,M11.1.0", 1751371200, "2025-07-01_08-00"},
        Case{"UnknownZoneFallsBackToUtc", "No/Such_Zone", march_7 + 13 * 3600 + 7 * 60, "2025-03-07_13-07"},
        Case{"BeforeTheEpoch", "UTC0", -1, "1969-12-31_23-59"}),
    halvorn::testing::NameField{});

TEST(TimestampFormat, ZoneChangesBetweenCallsAreSeen) {
    const ScopedEnv first("TZ", std::string("UTC0"));
    EXPECT_EQ(format_timestamp(march_7), "2025-03-07_00-00");
    // The second zone is set after the first call, so the zone is read at each call: march_7,
    // midnight UTC, becomes 05:30 at five and a half hours east.
    const ScopedEnv second("TZ", std::string("UTC-5:30"));
    EXPECT_EQ(format_timestamp(march_7), "2025-03-07_05-30");
}

TEST(TakeTimestamp, HasTheFixedShape) {
    const std::string stamp = take_timestamp();
    // Only the shape is checked, since the value depends on the clock.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2})"))) << stamp;
}

// gtest runs the call in a child process and matches the message as a regular expression against
// that child's standard error.
TEST(TimestampFaultDeathTest, AnUnconvertibleClockValueIsAnInternalFault) {
    // Its year does not fit the broken-down time.
    EXPECT_EXIT((void)format_timestamp(LLONG_MAX), ::testing::ExitedWithCode(101),
                "internal fault\nsystem time is valid");
}

}  // namespace
}  // namespace halvorn::backup
