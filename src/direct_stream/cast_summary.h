// The block of log lines that sums up a direct session when its pipeline stops.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// The summary's lines as of `now`, without the log prefix common to all of them. Averages
// over nothing are 0.
std::vector<std::string> cast_summary_lines(DirectSessionStats& stats,
                                            std::chrono::steady_clock::time_point now);

// Writes the summary at info level, each line beginning "CastSummaryReport | ".
void log_cast_summary_report(DirectSessionStats& stats);

}  // namespace velmora::direct_stream
