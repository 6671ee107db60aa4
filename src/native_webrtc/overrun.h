// Output-queue congestion on the streaming threads: the immediate critical-path report and the
// drop guard for oversized delta units ahead of RTP payloading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// A fresh sample against the last tick's, the snapshot, one log line and the recent event
// "sender_path_critical". Takes the state's locks one at a time.
void log_sender_path_critical(NativeWebRTCState& state,
                              GstElement* pipeline,
                              const std::vector<std::string>& reasons,
                              json::Value trigger);

// Copies of what the drop guard reads, taken under one lock each.
struct DropGuardInputs {
  std::uint64_t size_bytes = 0;
  std::int64_t queue_bytes = 0;
  std::int64_t queue_time_ns = 0;
  std::uint32_t pixels = 0;
  // Whole milliseconds since the last overrun / keyframe request; none without one.
  std::optional<std::int64_t> overrun_ms_ago;
  std::optional<std::int64_t> keyframe_request_ms_ago;
  // Whole milliseconds left of flow-first shedding; none when not in force.
  std::optional<std::int64_t> shedding_remaining_ms;
  std::optional<std::string> shedding_reason;
};

struct DropGuardDecision {
  bool drop = false;
  // "flow_first_shedding", "queue_pressure" or "post_overrun_guard" when dropped.
  std::string reason;
  std::uint64_t threshold_bytes = 0;
  // The `drop_guard` object of the drop record.
  json::Value guard;
};

DropGuardDecision decide_delta_drop(const DropGuardInputs& inputs);

// For an encoded delta unit: reads the queue and the three state groups, decides and, for a
// drop, records it. True lets the unit pass.
bool guard_delta_access_unit(NativeWebRTCState& state, GstElement* pipeline, GstBuffer* buffer);

// Logs and records an oversized encoded unit (kLargeAccessUnitBytes or more).
void report_large_access_unit(NativeWebRTCState& state, GstElement* pipeline, GstBuffer* buffer);

}  // namespace velmora::native_webrtc
