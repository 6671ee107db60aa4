// Time stamps of the state files: local time in RFC 3339 form with a numeric offset (+00:00
// for UTC, never Z) and a fraction of 3, 6 or 9 digits only when it is not zero.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora::diagnostics {

// At a given offset east of UTC, in seconds.
std::string format_rfc3339(std::chrono::system_clock::time_point when, std::int32_t offset_seconds);

// At the local offset in force at `when` (the time-zone database decides).
std::string format_local_rfc3339(std::chrono::system_clock::time_point when);

// The local date at `when` as eight digits, "%Y%m%d".
std::string format_local_date(std::chrono::system_clock::time_point when);

}  // namespace velmora::diagnostics
