// Local-time texts over the crash handler's calendar code, so both write the same form.
#include "diagnostics/time_format.h"

#include <ctime>

#include "platform/crash_dump/signal_safe_time.h"

namespace velmora::diagnostics {

namespace {

struct SplitTime {
  std::int64_t seconds;
  std::int64_t nanos;
};

SplitTime split(std::chrono::system_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return {seconds, nanos};
}

std::tm local_tm(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point when,
                           std::int32_t offset_seconds) {
  auto [seconds, nanos] = split(when);
  char out[crash_dump::kRfc3339Max];
  std::size_t n = crash_dump::format_rfc3339(out, seconds, nanos, offset_seconds);
  return std::string(out, n);
}

std::string format_local_rfc3339(std::chrono::system_clock::time_point when) {
  auto [seconds, nanos] = split(when);
  return format_rfc3339(when, static_cast<std::int32_t>(local_tm(seconds).tm_gmtoff));
}

std::string format_local_date(std::chrono::system_clock::time_point when) {
  std::tm local = local_tm(split(when).seconds);
  char out[16];
  std::strftime(out, sizeof(out), "%Y%m%d", &local);
  return out;
}

}  // namespace velmora::diagnostics
