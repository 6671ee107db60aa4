// Output-queue congestion: the critical-path report and the delta-unit drop guard.
#include "native_webrtc/overrun.h"

#include <limits>
#include <utility>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "native_webrtc/congestion_summary.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/probes.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::int64_t kQueueTimeThresholdNs = 500'000'000;
constexpr std::int64_t kPostOverrunWindowMs = 1500;
constexpr std::int64_t kKeyframeProtectMs = 1200;
constexpr std::uint32_t kLowResolutionPixels = 230'400;
constexpr std::uint64_t kLowResFlowFirstBytes = 28'672;
constexpr std::uint64_t kLowResProtectedFlowFirstBytes = 32'768;
constexpr const char* kReceiverStallReason = "receiver_reported_stall";

struct PixelClassThresholds {
  std::int64_t queue_bytes;
  std::uint64_t normal;
  std::uint64_t post_overrun;
  std::uint64_t flow_first;
};

// The thresholds fall as the picture grows.
PixelClassThresholds thresholds_for(std::uint32_t pixels) {
  if (pixels < 921'600) {
    return {163'840, 49'152, 32'768, 20'480};
  }
  if (pixels < 2'073'600) {
    return {147'456, 40'960, 28'672, 16'384};
  }
  return {131'072, 36'864, 24'576, 12'288};
}

json::Value optional_ms(const std::optional<std::int64_t>& ms) {
  return ms ? json::Value(*ms) : json::Value(nullptr);
}

std::string clock_text(GstClockTime time) {
  if (!GST_CLOCK_TIME_IS_VALID(time)) {
    return "none";
  }
  return base::take_string(g_strdup_printf("%" GST_TIME_FORMAT, GST_TIME_ARGS(time)));
}

std::string flags_text(GstBuffer* buffer) {
  auto flags = static_cast<guint>(GST_BUFFER_FLAGS(buffer));
  if (flags == 0) {
    return "none";
  }
  return base::take_string(g_flags_to_string(GST_TYPE_BUFFER_FLAGS, flags));
}

void add_buffer_facts(json::Value& record, GstBuffer* buffer) {
  record["flags"] = flags_text(buffer);
  record["pts"] = clock_text(GST_BUFFER_PTS(buffer));
  record["dts"] = clock_text(GST_BUFFER_DTS(buffer));
  record["duration"] = clock_text(GST_BUFFER_DURATION(buffer));
}

base::GstPtr<GstElement> element_of(GstElement* pipeline, const char* name) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return {};
  }
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

json::Value encoder_bitrates(GstElement* pipeline) {
  auto encoder = element_of(pipeline, "selected_encoder");
  if (!encoder) {
    return nullptr;
  }
  auto read = [&](const char* name) -> json::Value {
    auto value = read_numeric_property(G_OBJECT(encoder.get()), name);
    return value ? json::Value(*value) : json::Value(nullptr);
  };
  return {{"bitrate_kbps", read("bitrate")}, {"max_bitrate_kbps", read("max-bitrate")}};
}

std::int64_t level_or_zero(GstElement* queue, const char* name) {
  return read_numeric_property(G_OBJECT(queue), name).value_or(0);
}

}  // namespace

void log_sender_path_critical(NativeWebRTCState& state,
                              GstElement* pipeline,
                              const std::vector<std::string>& reasons,
                              json::Value trigger) {
  auto current = take_sender_flow_snapshot(*state.sender_flow_counters, state.clock);
  std::optional<SenderFlowSnapshot> previous;
  if (auto held = state.last_sender_flow_snapshot.lock()) {
    previous = **held;
  }
  json::Value snapshot = build_sender_path_snapshot(state, pipeline, false, current, previous);
  native_log()->warn("[Native WebRTC][SenderPathCritical] {}",
                     format_congestion_summary(snapshot, reasons, "critical", 1, false));
  push_recent_event(state, "sender_path_critical",
                    "Native WebRTC sender path critical anomaly detected immediately",
                    {{"severity", "critical"},
                     {"streak", 1},
                     {"escalated_by_streak", false},
                     {"reasons", reasons},
                     {"sender_runtime", std::move(snapshot)},
                     {"trigger", std::move(trigger)}});
}

DropGuardDecision decide_delta_drop(const DropGuardInputs& in) {
  const auto t = thresholds_for(in.pixels);
  const bool queue_pressure =
      in.queue_bytes >= t.queue_bytes || in.queue_time_ns >= kQueueTimeThresholdNs;
  const bool post_overrun = in.overrun_ms_ago && *in.overrun_ms_ago <= kPostOverrunWindowMs;
  const bool low_res =
      in.pixels <= kLowResolutionPixels && in.shedding_reason == kReceiverStallReason;
  const bool protected_keyframe =
      low_res && in.keyframe_request_ms_ago && *in.keyframe_request_ms_ago <= kKeyframeProtectMs;
  const bool shedding = in.shedding_remaining_ms.has_value();
  const std::uint64_t flow_first =
      low_res ? (protected_keyframe ? kLowResProtectedFlowFirstBytes : kLowResFlowFirstBytes)
              : t.flow_first;

  DropGuardDecision decision;
  if (shedding) {
    decision.threshold_bytes = flow_first;
    decision.reason = "flow_first_shedding";
    decision.drop = in.size_bytes >= flow_first && (!low_res || queue_pressure || post_overrun);
  } else {
    decision.threshold_bytes = post_overrun ? t.post_overrun : t.normal;
    decision.reason = queue_pressure ? "queue_pressure" : "post_overrun_guard";
    decision.drop = in.size_bytes >= decision.threshold_bytes && (queue_pressure || post_overrun);
  }
  decision.guard = {{"queue_byte_threshold", t.queue_bytes},
                    {"queue_time_threshold_ns", kQueueTimeThresholdNs},
                    {"post_overrun_window_ms", kPostOverrunWindowMs},
                    {"post_overrun_threshold_bytes", t.post_overrun},
                    {"normal_threshold_bytes", t.normal},
                    {"flow_first_threshold_bytes", flow_first},
                    {"flow_first_shedding_remaining_ms", optional_ms(in.shedding_remaining_ms)},
                    {"flow_first_shedding_reason",
                     in.shedding_reason ? json::Value(*in.shedding_reason) : json::Value(nullptr)},
                    {"flow_first_should_guard", shedding},
                    {"low_res_receiver_recovery_mode", low_res},
                    {"keyframe_recovery_protected", protected_keyframe},
                    {"keyframe_recovery_protect_ms", kKeyframeProtectMs},
                    {"recent_keyframe_request_ms_ago", optional_ms(in.keyframe_request_ms_ago)},
                    {"current_pixels", in.pixels},
                    {"recent_overrun_ms_ago", optional_ms(in.overrun_ms_ago)}};
  return decision;
}

bool guard_delta_access_unit(NativeWebRTCState& state, GstElement* pipeline, GstBuffer* buffer) {
  auto queue = element_of(pipeline, "rtp_output_queue");
  if (!queue) {
    return true;
  }
  DropGuardInputs in;
  in.size_bytes = gst_buffer_get_size(buffer);
  in.queue_bytes = level_or_zero(queue.get(), "current-level-bytes");
  in.queue_time_ns = level_or_zero(queue.get(), "current-level-time");
  if (auto held = state.bitrate_adaptation.lock()) {
    std::uint64_t pixels = std::uint64_t{(*held)->current_width} * (*held)->current_height;
    in.pixels = pixels > std::numeric_limits<std::uint32_t>::max()
                    ? std::numeric_limits<std::uint32_t>::max()
                    : static_cast<std::uint32_t>(pixels);
  }
  const auto now = state.clock.monotonic_now();
  if (auto held = state.congestion_recovery.lock()) {
    auto& r = **held;
    if (r.last_overrun_at) {
      in.overrun_ms_ago = whole_ms_between(*r.last_overrun_at, now);
    }
    if (r.flow_first_shedding_until && *r.flow_first_shedding_until > now) {
      in.shedding_remaining_ms = whole_ms_between(now, *r.flow_first_shedding_until);
    } else if (r.flow_first_shedding_until) {
      r.flow_first_shedding_until.reset();
      r.flow_first_shedding_reason.reset();
    }
    in.shedding_reason = r.flow_first_shedding_reason;
  }
  if (auto held = state.last_keyframe_request_at.lock()) {
    if (**held) {
      in.keyframe_request_ms_ago = whole_ms_between(***held, now);
    }
  }
  DropGuardDecision decision = decide_delta_drop(in);
  if (!decision.drop) {
    return true;
  }
  auto buffers = read_numeric_property(G_OBJECT(queue.get()), "current-level-buffers");
  json::Value record{{"size_bytes", in.size_bytes},
                     {"threshold_bytes", decision.threshold_bytes},
                     {"reason", decision.reason},
                     {"queue",
                      {{"name", "rtp_output_queue"},
                       {"current_level_buffers", buffers ? json::Value(*buffers) : nullptr},
                       {"current_level_bytes", in.queue_bytes},
                       {"current_level_time", in.queue_time_ns}}},
                     {"drop_guard", std::move(decision.guard)}};
  add_buffer_facts(record, buffer);
  native_log()->warn("[Native WebRTC][SenderFlow] dropping oversized delta access unit before RTP "
                     "payloading: reason={} size={} threshold={} queue_bytes={} queue_time_ns={} "
                     "flags={}",
                     decision.reason, in.size_bytes, decision.threshold_bytes, in.queue_bytes,
                     in.queue_time_ns, record["flags"].get<std::string>());
  push_recent_event(state, "sender_encoded_delta_drop_guard",
                    "Dropped oversized delta access unit before RTP payloading because RTP queue "
                    "was under pressure or an overrun had just occurred",
                    std::move(record));
  return false;
}

void report_large_access_unit(NativeWebRTCState& state, GstElement* pipeline, GstBuffer* buffer) {
  const std::uint64_t size = gst_buffer_get_size(buffer);
  const bool keyframe = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  json::Value record{{"size_bytes", size},
                     {"threshold_bytes", kLargeAccessUnitBytes},
                     {"is_keyframe", keyframe},
                     {"offset", GST_BUFFER_OFFSET(buffer)},
                     {"offset_end", GST_BUFFER_OFFSET_END(buffer)},
                     {"queue", read_queue_levels(pipeline, "rtp_output_queue")},
                     {"encoder", encoder_bitrates(pipeline)}};
  add_buffer_facts(record, buffer);
  native_log()->warn("[Native WebRTC][SenderFlow] large encoded access unit detected: size={} "
                     "threshold={} keyframe={} flags={}",
                     size, kLargeAccessUnitBytes, keyframe, record["flags"].get<std::string>());
  push_recent_event(state, "sender_encoded_large_access_unit",
                    "Observed oversized encoded access unit before RTP payloading",
                    std::move(record));
}

}  // namespace velmora::native_webrtc
