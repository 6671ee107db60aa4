#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "diagnostics/time_format.h"
#include "fixture.h"

namespace velmora::diagnostics {
namespace {

struct ZoneCase {
  const char* tz;
  const char* expected;
};

// The fraction rules are covered with the calendar code; here the local offset is taken from
// the zone in force, also at half hours, west of UTC and in summer time.
TEST(TimeFormat, LocalOffsetFollowsTheZone) {
  const ZoneCase cases[] = {
      {"UTC0", "2025-03-01T14:22:05.123456700+00:00"},
      {"UTC-8", "2025-03-01T22:22:05.123456700+08:00"},
      {"XXX+03:30", "2025-03-01T10:52:05.123456700-03:30"},
      {"XXX-05:45", "2025-03-01T20:07:05.123456700+05:45"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(format_local_rfc3339(testing::fixed_now()), c.expected) << c.tz;
  }
  // Summer time in a zone with rules: July in central Europe is +02:00.
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  auto july = std::chrono::system_clock::time_point(std::chrono::seconds(1751371200));
  EXPECT_EQ(format_local_rfc3339(july), "2025-07-01T14:00:00+02:00");
  EXPECT_EQ(format_local_date(july), "20250701");
}

TEST(TimeFormat, WholeMillisecondsUseThreeDigits) {
  auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1740838925120));
  EXPECT_EQ(format_rfc3339(t, 0), "2025-03-01T14:22:05.120+00:00");
  EXPECT_EQ(format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(1740838925)),
                           -7 * 3600),
            "2025-03-01T07:22:05-07:00");
}

}  // namespace
}  // namespace velmora::diagnostics
