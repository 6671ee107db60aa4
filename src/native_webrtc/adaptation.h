// What the running sender produces below the bitrate decisions: the frame rate on the two rate
// caps filters, its restore once the receiver is quiet, the early gentle backoff at 720p-class
// sizes, and the output size that follows each bitrate. The decisions are pure functions over
// copies of the state; the operations take the state's locks one at a time and hold none while
// they change the pipeline.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include "records/json/value.h"

namespace velmora::native_webrtc {

struct NativeWebRTCState;

// {reason, target_fps, capture, preencode}: the capture caps must take, the pre-encode caps
// may fail (then `preencode` is null).
std::expected<json::Value, std::string> apply_target_framerate(NativeWebRTCState& state,
                                                               GstElement* pipeline,
                                                               std::uint32_t target_fps,
                                                               std::string_view reason);

// Every probe tick: the requested frame rate back once the receiver has been quiet for 5 s
// and no congestion recovery runs or drains.
void restore_framerate_after_receiver_issue(NativeWebRTCState& state, GstElement* pipeline);

// Every probe tick, with the tick's `sender_runtime` snapshot.
void apply_sender_backlog_pre_backoff(NativeWebRTCState& state,
                                      GstElement* pipeline,
                                      const json::Value& sender_runtime);

// The restore's decision: the frame rate in force to restore from, or none.
struct RestoreInputs {
  std::uint32_t requested_fps = 12;
  std::optional<std::int64_t> quiet_for_ms;
  bool recovery_active = false;
  bool waiting_for_queue_drain = false;
  bool reduced_applied = false;
  bool escalated_applied = false;
};

std::optional<std::uint32_t> framerate_to_restore(const RestoreInputs& inputs);

// The pre-backoff's gates over the tick snapshot: true when the output is 720p-class and the
// queue holds a strong backlog.
bool sender_backlog_detected(const json::Value& sender_runtime);
// The gentle step down from the ceiling, never above ceiling - 1; none when the ceiling is not
// above the floor.
std::optional<std::uint32_t> pre_backoff_target(std::uint32_t ceiling_kbps,
                                                std::uint32_t floor_kbps);

// The output size for a bitrate.
struct ResolutionChoice {
  std::string tier;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `issue_age_ms`: milliseconds since the last receiver issue, none without one.
ResolutionChoice choose_resolution(std::uint32_t requested_width,
                                   std::uint32_t requested_height,
                                   std::uint32_t bitrate_kbps,
                                   std::optional<std::int64_t> issue_age_ms);

// The body behind apply_resolution_adaptation (bitrate.h).
std::optional<json::Value> adapt_output_resolution(NativeWebRTCState& state,
                                                   GstElement* pipeline,
                                                   std::string_view reason,
                                                   std::uint32_t bitrate_kbps);

}  // namespace velmora::native_webrtc
