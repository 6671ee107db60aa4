// Calendar arithmetic and RFC 3339 text without the C library's time functions, so the crash
// handler can stamp its files; the diagnostics format their times through the same code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora::crash_dump {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The proleptic Gregorian date and time of `seconds` since 1970 (already shifted to local).
CivilTime civil_from_unix(std::int64_t seconds);

// Longest text format_rfc3339 writes, terminator included.
inline constexpr std::size_t kRfc3339Max = 48;

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+HH:MM" for the UTC instant `seconds` +
// `nanos` (0..999999999) seen at `offset_seconds` east of UTC. The fraction is left out when
// zero, else has the fewest of 3, 6 or 9 digits that show it exactly; the offset always has a
// sign and a colon (+00:00, never Z). Writes a terminated text into `out`; answers its length.
std::size_t format_rfc3339(char (&out)[kRfc3339Max],
                           std::int64_t seconds,
                           std::int64_t nanos,
                           std::int32_t offset_seconds);

}  // namespace velmora::crash_dump
