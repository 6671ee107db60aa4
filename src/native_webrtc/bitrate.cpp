// The bitrate steps. The group's lock is held only to copy or write its fields: never while an
// encoder property is set or an event goes out.
#include "native_webrtc/bitrate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "base/gst_ptr.h"
#include "native_webrtc/adaptation.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxHeadroomKbps = 300;
constexpr std::uint32_t kFloorKbps = 800;
constexpr std::int64_t kTelemetryPeriodSeconds = 60;
constexpr double kMonitorWindowMs = 2000.0;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > kU32Max - b ? kU32Max : a + b;
}

std::mutex& observer_mutex() {
  static std::mutex mutex;
  return mutex;
}

ResolutionAdaptationObserver& observer() {
  static ResolutionAdaptationObserver held;
  return held;
}

base::GstPtr<GstElement> find_encoder(GstElement* pipeline) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return nullptr;
  }
  return base::GstPtr<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), "selected_encoder"));
}

// A bitrate property that reads as a 32-bit unsigned value.
std::optional<std::uint32_t> read_kbps(GstElement* encoder, const char* name) {
  if (encoder == nullptr) {
    return std::nullopt;
  }
  auto value = read_numeric_property(G_OBJECT(encoder), name);
  if (!value || *value < 0 || *value > static_cast<std::int64_t>(kU32Max)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

json::Value ms_since(Monotonic now, const std::optional<Monotonic>& at) {
  return at ? json::Value(whole_ms_between(*at, now)) : json::Value(nullptr);
}

json::Value caps_fps(GstElement* pipeline, const char* name) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return nullptr;
  }
  auto caps = read_caps_filter_state(GST_BIN(pipeline), name);
  if (!caps.is_object()) {
    return nullptr;
  }
  const auto& fps = caps["framerate_fps"];
  return fps.is_number_integer() && fps.get<std::int64_t>() >= 0 ? fps : json::Value(nullptr);
}

}  // namespace

void reset_bitrate_adaptation(NativeWebRTCState& state,
                              std::uint32_t requested_bitrate_kbps,
                              std::uint32_t startup_bitrate_kbps,
                              std::uint32_t requested_width,
                              std::uint32_t requested_height,
                              std::uint32_t startup_width,
                              std::uint32_t startup_height,
                              std::uint32_t max_allowed_bitrate_kbps) {
  auto now = state.clock.monotonic_now();
  auto held = state.bitrate_adaptation.lock();
  if (!held) {
    return;
  }
  BitrateAdaptationState fresh;
  fresh.last_adjusted_at = now;
  fresh.requested_bitrate_kbps = requested_bitrate_kbps;
  fresh.startup_bitrate_kbps = startup_bitrate_kbps;
  fresh.requested_width = requested_width;
  fresh.requested_height = requested_height;
  fresh.startup_width = startup_width;
  fresh.startup_height = startup_height;
  fresh.current_width = startup_width;
  fresh.current_height = startup_height;
  fresh.learned_ceiling_kbps = startup_bitrate_kbps;
  fresh.max_allowed_bitrate_kbps = max_allowed_bitrate_kbps;
  fresh.floor_bitrate_kbps = kFloorKbps;
  fresh.current_max_bitrate_kbps = saturating_add(startup_bitrate_kbps, kMaxHeadroomKbps);
  **held = std::move(fresh);
}

bool set_uint_property(GstElement* element, const char* name, std::uint32_t value) {
  GParamSpec* param = element != nullptr
                          ? g_object_class_find_property(G_OBJECT_GET_CLASS(element), name)
                          : nullptr;
  if (param == nullptr || (param->flags & G_PARAM_WRITABLE) == 0 ||
      (param->flags & G_PARAM_CONSTRUCT_ONLY) != 0) {
    return false;
  }
  GValue given = G_VALUE_INIT;
  g_value_init(&given, G_TYPE_UINT);
  g_value_set_uint(&given, value);
  GValue typed = G_VALUE_INIT;
  g_value_init(&typed, param->value_type);
  // Validation reports a value it had to change: out of the property's range.
  bool fits = g_value_transform(&given, &typed) && !g_param_value_validate(param, &typed);
  if (fits) {
    g_object_set_property(G_OBJECT(element), name, &typed);
  }
  g_value_unset(&typed);
  g_value_unset(&given);
  return fits;
}

std::optional<json::Value> apply_encoder_bitrate(NativeWebRTCState& state,
                                                 GstElement* pipeline,
                                                 std::string_view reason,
                                                 std::uint32_t target_kbps,
                                                 std::string_view stage,
                                                 std::string_view message,
                                                 std::string_view debug_location,
                                                 std::string_view debug_message) {
  auto encoder = find_encoder(pipeline);
  if (!encoder) {
    return std::nullopt;
  }
  auto now = state.clock.monotonic_now();
  std::uint32_t floor = 0;
  std::uint32_t startup = 0;
  std::uint32_t learned = 0;
  std::uint32_t max_allowed = 0;
  {
    auto held = state.bitrate_adaptation.lock();
    if (!held) {
      return std::nullopt;
    }
    floor = (*held)->floor_bitrate_kbps;
    startup = (*held)->startup_bitrate_kbps;
    learned = (*held)->learned_ceiling_kbps;
    max_allowed = (*held)->max_allowed_bitrate_kbps;
  }
  std::uint32_t low = std::max<std::uint32_t>(floor, 1);
  std::uint32_t high = std::max(max_allowed, low);
  std::uint32_t current = read_kbps(encoder.get(), "bitrate").value_or(std::max(startup, learned));
  std::uint32_t current_max =
      read_kbps(encoder.get(), "max-bitrate").value_or(saturating_add(current, kMaxHeadroomKbps));
  std::uint32_t target = std::clamp(target_kbps, low, high);
  std::uint32_t target_max = std::min(saturating_add(target, kMaxHeadroomKbps), high);

  if (target == current && target_max == current_max) {
    json::Value record{{"reason", reason},
                       {"action", "skipped_same_target"},
                       {"current_bitrate_kbps", current},
                       {"current_max_bitrate_kbps", current_max},
                       {"target_bitrate_kbps", current},
                       {"target_max_bitrate_kbps", current_max}};
    push_recent_event(
        state, std::string(stage) + "_skipped",
        "Skipped encoder bitrate adjustment because target already matches current encoder "
        "settings",
        record);
    apply_resolution_adaptation(state, pipeline, reason, current);
    return record;
  }

  bool bitrate_updated = set_uint_property(encoder.get(), "bitrate", target);
  bool max_bitrate_updated = set_uint_property(encoder.get(), "max-bitrate", target_max);
  json::Value record{{"reason", reason},
                     {"current_bitrate_kbps", current},
                     {"new_bitrate_kbps", target},
                     {"current_max_bitrate_kbps", current_max},
                     {"new_max_bitrate_kbps", target_max},
                     {"bitrate_updated", bitrate_updated},
                     {"max_bitrate_updated", max_bitrate_updated},
                     {"encoder", "selected_encoder"}};
  if (!bitrate_updated && !max_bitrate_updated) {
    push_recent_event(state, std::string(stage) + "_unsupported",
                      "Encoder does not expose writable bitrate properties for bitrate adaptation",
                      record);
    return record;
  }
  // A poisoned group here leaves the bookkeeping behind the encoder; the change still counts.
  if (auto held = state.bitrate_adaptation.lock()) {
    auto& group = **held;
    group.learned_ceiling_kbps = target;
    group.current_max_bitrate_kbps = target_max;
    group.last_adjusted_at = now;
    if (target < current) {
      group.last_downshift_at = now;
      group.stable_since.reset();
    } else if (target > current) {
      group.last_upshift_at = now;
      group.stable_since = now;
    }
  }
  emit_native_webrtc_debug(state, "B", debug_location, debug_message, record);
  push_recent_event(state, std::string(stage), std::string(message), record);
  apply_resolution_adaptation(state, pipeline, reason, target);
  return record;
}

std::optional<json::Value> apply_tiered_bitrate_backoff(NativeWebRTCState& state,
                                                        GstElement* pipeline,
                                                        std::string_view reason) {
  std::uint32_t cur = 0;
  std::uint32_t floor = 0;
  {
    auto held = state.bitrate_adaptation.lock();
    if (!held) {
      return std::nullopt;
    }
    cur = (*held)->learned_ceiling_kbps;
    floor = (*held)->floor_bitrate_kbps;
  }
  if (cur <= floor) {
    json::Value record{{"reason", reason},
                       {"action", "skipped"},
                       {"current_bitrate_kbps", cur},
                       {"floor_kbps", floor}};
    emit_native_webrtc_debug(state, "B", "native_webrtc:bitrate_adaptation:at_floor",
                             "[DEBUG] native webrtc bitrate already at floor", record);
    push_recent_event(
        state, "encoder_bitrate_backoff_skipped",
        "Skipped emergency encoder bitrate backoff because encoder is already at floor bitrate",
        record);
    return record;
  }
  std::uint32_t tier = floor;
  std::uint32_t tier_min = floor;
  if (cur >= 1700) {
    auto scaled = static_cast<std::uint64_t>(cur) * 65;
    tier = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, kU32Max) / 100);
    tier_min = 1400;
  } else if (cur >= 1000) {
    tier = 1200;
  }
  std::uint32_t target = std::min(std::max({tier, floor, tier_min}), cur - 1);
  native_log()->info(
      "[Native WebRTC] Applied tiered encoder bitrate backoff after congestion: {} -> {} kbps", cur,
      target);
  return apply_encoder_bitrate(state, pipeline, reason, target, "encoder_bitrate_backoff_applied",
                               "Applied tiered encoder bitrate backoff after congestion",
                               "native_webrtc:bitrate_adaptation:downshift",
                               "[DEBUG] native webrtc bitrate ceiling downshifted with tiered "
                               "fallback");
}

void log_minute_bitrate_telemetry(NativeWebRTCState& state,
                                  GstElement* pipeline,
                                  std::int64_t queue_time_ns,
                                  std::int64_t queue_buffers,
                                  std::uint64_t preenc_frames_delta,
                                  std::uint64_t rtp_buffers_delta,
                                  std::uint64_t last_rtp_ms_ago) {
  auto now = state.clock.monotonic_now();
  BitrateAdaptationState group;
  {
    // A poisoned group gives no snapshot: there is nothing to report from.
    auto held = state.bitrate_adaptation.lock();
    if (!held) {
      return;
    }
    auto& live = **held;
    if (live.last_minute_telemetry_at &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *live.last_minute_telemetry_at)
                .count() < kTelemetryPeriodSeconds) {
      return;
    }
    live.last_minute_telemetry_at = now;
    group = live;
  }
  json::Value recovery{{"active", nullptr}, {"waiting_for_queue_drain", nullptr}};
  if (auto held = state.congestion_recovery.lock()) {
    recovery = {{"active", (*held)->active},
                {"waiting_for_queue_drain", (*held)->waiting_for_queue_drain}};
  }
  auto encoder = find_encoder(pipeline);
  std::uint32_t current = read_kbps(encoder.get(), "bitrate").value_or(group.learned_ceiling_kbps);
  std::uint32_t current_max =
      read_kbps(encoder.get(), "max-bitrate").value_or(saturating_add(current, kMaxHeadroomKbps));
  encoder.reset();
  double actual_fps =
      std::round(static_cast<double>(preenc_frames_delta) * 1000.0 / kMonitorWindowMs * 10.0) /
      10.0;
  auto windows = receiver_issue_windows(group, now);
  json::Value telemetry{
      {"requested_bitrate_kbps", group.requested_bitrate_kbps},
      {"startup_bitrate_kbps", group.startup_bitrate_kbps},
      {"requested_width", group.requested_width},
      {"requested_height", group.requested_height},
      {"startup_width", group.startup_width},
      {"startup_height", group.startup_height},
      {"current_width", group.current_width},
      {"current_height", group.current_height},
      {"learned_ceiling_kbps", group.learned_ceiling_kbps},
      {"max_allowed_bitrate_kbps", group.max_allowed_bitrate_kbps},
      {"floor_bitrate_kbps", group.floor_bitrate_kbps},
      {"current_bitrate_kbps", current},
      {"current_max_bitrate_kbps", current_max},
      {"capture_fps", caps_fps(pipeline, "capture_rate_caps")},
      {"preencode_fps", caps_fps(pipeline, "preencode_rate_caps")},
      {"actual_preencode_fps", actual_fps},
      {"stable_for_ms", ms_since(now, group.stable_since)},
      {"receiver_issue_gate_remaining_ms", windows.gate_remaining_ms},
      {"receiver_issue_resolution_hold_remaining_ms", windows.resolution_hold_remaining_ms},
      {"fast_recovery_active", windows.fast_recovery_active},
      {"queue_time_ns", queue_time_ns},
      {"queue_buffers", queue_buffers},
      {"sender",
       {{"preenc_frames_delta", preenc_frames_delta},
        {"rtp_buffers_delta", rtp_buffers_delta},
        {"last_rtp_ms_ago", last_rtp_ms_ago}}},
      {"recovery", std::move(recovery)},
      {"stats", json::to_value(group.latest_stats)},
      {"stats_delta", json::to_value(group.latest_stats_delta)}};
  emit_native_webrtc_debug(state, "B", "native_webrtc:bitrate_adaptation:minute_telemetry",
                           "[DEBUG] native webrtc minute bitrate telemetry", telemetry);
  push_recent_event(state, "bitrate_adaptation_minute_telemetry",
                    "Periodic bitrate adaptation telemetry snapshot", std::move(telemetry));
}

std::optional<json::Value> apply_resolution_adaptation(NativeWebRTCState& state,
                                                       GstElement* pipeline,
                                                       std::string_view reason,
                                                       std::uint32_t bitrate_kbps) {
  {
    std::lock_guard lock(observer_mutex());
    if (observer()) {
      observer()(reason, bitrate_kbps);
    }
  }
  return adapt_output_resolution(state, pipeline, reason, bitrate_kbps);
}

void set_resolution_adaptation_observer(ResolutionAdaptationObserver given) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(given);
}

}  // namespace velmora::native_webrtc
