#include <string>

#include <gtest/gtest.h>

#include "platform/crash_dump/signal_safe_time.h"

namespace velmora::crash_dump {
namespace {

struct TimeCase {
  std::int64_t seconds;
  std::int64_t nanos;
  std::int32_t offset;
  const char* expected;
};

TEST(SignalSafeTime, FormatsFractionOffsetAndCalendar) {
  const TimeCase cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00+00:00"},
      {1740838925, 0, 8 * 3600, "2025-03-01T22:22:05+08:00"},
      {1740838925, 123000000, 0, "2025-03-01T14:22:05.123+00:00"},
      {1740838925, 123456000, 0, "2025-03-01T14:22:05.123456+00:00"},
      {1740838925, 123456700, 8 * 3600, "2025-03-01T22:22:05.123456700+08:00"},
      {1740838925, 1, 0, "2025-03-01T14:22:05.000000001+00:00"},
      {1740838925, 100000, 0, "2025-03-01T14:22:05.000100+00:00"},
      // Negative offsets with minutes, crossing the date line backwards.
      {1740787200, 0, -(3 * 3600 + 30 * 60), "2025-02-28T20:30:00-03:30"},
      {1740787200, 0, 5 * 3600 + 45 * 60, "2025-03-01T05:45:00+05:45"},
      // Leap day and the turn of a century that is a leap year.
      {1709164800, 0, 0, "2024-02-29T00:00:00+00:00"},
      {951782400, 0, 0, "2000-02-29T00:00:00+00:00"},
      {-1, 0, 0, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    char out[kRfc3339Max];
    std::size_t n = format_rfc3339(out, c.seconds, c.nanos, c.offset);
    EXPECT_EQ(std::string(out, n), c.expected) << c.seconds << " " << c.nanos << " " << c.offset;
  }
}

}  // namespace
}  // namespace velmora::crash_dump
