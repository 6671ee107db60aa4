// What the sender's flow counters say: snapshots, the flow report between two of them and its
// log line; the text helpers the statistics parser applies to webrtcbin's statistics text; and
// a queue's fill level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native_webrtc/clock.h"
#include "native_webrtc/sender_flow.h"
#include "records/json/value.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::native_webrtc {

// The three probe points; any other label counts nothing.
enum class FlowLabel { preenc, encoded, rtp, other };

FlowLabel flow_label(std::string_view label);

// One buffer at a probe point: count and bytes first, then the last-seen time. Lock-free, any
// streaming thread.
void count_flow_buffer(SenderFlowCounters& counters,
                       FlowLabel label,
                       std::uint64_t bytes,
                       std::uint64_t now_unix_ms);

// The nine fields one by one (no lock, so not consistent across fields), then the wall clock.
SenderFlowSnapshot take_sender_flow_snapshot(const SenderFlowCounters& counters,
                                             const SenderClock& clock);

// {activity, delta_since_last_probe, totals, window} between the two snapshots; without a
// previous one the window is 2000 ms from zero. Reads the clock once for the ages.
json::Value build_sender_counters(const SenderFlowSnapshot& current,
                                  const std::optional<SenderFlowSnapshot>& previous,
                                  const SenderClock& clock);

// A non-negative integer of a report, or none.
std::optional<std::uint64_t> count_of(const json::Value& value);

// The report as one log line; any value is accepted, missing parts read as zero or "never".
std::string format_sender_counters_line(const json::Value& report);

// The numeric text of the first field `name` in "name: (type) value" text, past its type.
std::optional<std::string> extract_stats_field(std::string_view stats, std::string_view name);
// The same as an unsigned decimal (an optional "+", digits only, at most 2^64 - 1).
std::optional<std::uint64_t> extract_stats_i64(std::string_view stats, std::string_view name);
// 80 bytes before the first match to 220 after it, on one line (line feeds become blanks);
// bounds inside a UTF-8 character move inwards to its edge.
std::optional<std::string> excerpt_around_match(std::string_view text, std::string_view needle);

// {name, current_level_buffers, current_level_bytes, current_level_time,
// current_level_time_ms} of the queue `name` in `bin` (a null member for an unreadable
// level), or null when the bin has no such element. The bin is borrowed.
json::Value read_queue_levels(GstElement* bin, std::string_view name);

}  // namespace velmora::native_webrtc
