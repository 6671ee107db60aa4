// Howard Hinnant's days-to-civil algorithm; no locks, no allocation.
#include "platform/crash_dump/signal_safe_time.h"

namespace velmora::crash_dump {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

void put_digits(char* out, std::size_t& n, std::int64_t value, int width) {
  char tmp[24];
  int len = 0;
  std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
  do {
    tmp[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && len < 20);
  while (len < width) {
    tmp[len++] = '0';
  }
  while (len > 0) {
    out[n++] = tmp[--len];
  }
}

}  // namespace

CivilTime civil_from_unix(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t;
  t.year = m <= 2 ? y + 1 : y;
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

std::size_t format_rfc3339(char (&out)[kRfc3339Max],
                           std::int64_t seconds,
                           std::int64_t nanos,
                           std::int32_t offset_seconds) {
  if (nanos < 0 || nanos > 999'999'999) {
    nanos = 0;
  }
  CivilTime t = civil_from_unix(seconds + offset_seconds);
  std::size_t n = 0;
  put_digits(out, n, t.year, 4);
  out[n++] = '-';
  put_digits(out, n, t.month, 2);
  out[n++] = '-';
  put_digits(out, n, t.day, 2);
  out[n++] = 'T';
  put_digits(out, n, t.hour, 2);
  out[n++] = ':';
  put_digits(out, n, t.minute, 2);
  out[n++] = ':';
  put_digits(out, n, t.second, 2);
  if (nanos != 0) {
    out[n++] = '.';
    if (nanos % 1'000'000 == 0) {
      put_digits(out, n, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      put_digits(out, n, nanos / 1'000, 6);
    } else {
      put_digits(out, n, nanos, 9);
    }
  }
  std::int32_t off = offset_seconds;
  out[n++] = off < 0 ? '-' : '+';
  if (off < 0) {
    off = -off;
  }
  put_digits(out, n, off / 3600, 2);
  out[n++] = ':';
  put_digits(out, n, off % 3600 / 60, 2);
  out[n] = '\0';
  return n;
}

}  // namespace velmora::crash_dump
