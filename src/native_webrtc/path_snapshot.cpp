// Snapshot builders. Every element, pad and caps reference taken is held by an RAII holder and
// released before the call returns.
#include "native_webrtc/path_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::int64_t kReceiverIssueGateMs = 12000;
constexpr std::int64_t kResolutionHoldMs = 15000;
constexpr std::int64_t kFastRecoverySeconds = 12;
constexpr std::int64_t kRestoreHoldMs = 5000;
constexpr std::uint32_t kFallbackFps = 12;
constexpr std::uint32_t kReducedFps = 12;
constexpr std::uint32_t kEscalatedFps = 8;

base::GstPtr<GstElement> find(GstBin* bin, const char* name) {
  return base::GstPtr<GstElement>(bin != nullptr ? gst_bin_get_by_name(bin, name) : nullptr);
}

json::Value age(const SenderClock& clock, const std::optional<Monotonic>& at) {
  return at ? json::Value(whole_ms_between(*at, clock.monotonic_now())) : json::Value(nullptr);
}

std::optional<std::int64_t> age_at(Monotonic now, const std::optional<Monotonic>& at) {
  return at ? std::optional(whole_ms_between(*at, now)) : std::nullopt;
}

// `limit` minus the age while the age is below it.
json::Value remaining_ms(Monotonic now, const std::optional<Monotonic>& at, std::int64_t limit) {
  if (!at) {
    return nullptr;
  }
  auto age = whole_ms_between(*at, now);
  return age < limit ? json::Value(limit - age) : json::Value(nullptr);
}

bool seconds_below(Monotonic now, const std::optional<Monotonic>& at, std::int64_t seconds) {
  return at && std::chrono::duration_cast<std::chrono::seconds>(now - *at).count() < seconds;
}

json::Value numeric(GstElement* element, const char* property) {
  auto value = read_numeric_property(G_OBJECT(element), property);
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value framerate_of(GstCaps* caps) {
  const GstStructure* first =
      gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  const GValue* rate = first != nullptr ? gst_structure_get_value(first, "framerate") : nullptr;
  if (rate == nullptr || !GST_VALUE_HOLDS_FRACTION(rate)) {
    return nullptr;
  }
  std::int64_t num = gst_value_get_fraction_numerator(rate);
  std::int64_t den = gst_value_get_fraction_denominator(rate);
  if (den == 0) {
    return 0;
  }
  if (den < 0) {
    num = -num;
    den = -den;
  }
  auto divisor = std::gcd(num, den);
  return (num / divisor) / (den / divisor);
}

json::Value encoder_object(GstElement* pipeline) {
  auto encoder = find(GST_BIN(pipeline), "selected_encoder");
  if (!encoder) {
    return nullptr;
  }
  return {{"current_state", read_property_text(encoder.get(), "current-state")},
          {"pending_state", read_property_text(encoder.get(), "pending-state")},
          {"bitrate_kbps", numeric(encoder.get(), "bitrate")},
          {"max_bitrate_kbps", numeric(encoder.get(), "max-bitrate")}};
}

json::Value probe_object(GstElement* pipeline, bool verbose) {
  constexpr const char* kProbes[] = {"sender_preenc_probe", "sender_encoded_probe",
                                     "sender_rtp_probe"};
  bool attached = std::ranges::all_of(
      kProbes, [pipeline](const char* name) { return find(GST_BIN(pipeline), name) != nullptr; });
  auto last_message = [&](const char* name) -> json::Value {
    if (!verbose) {
      return nullptr;
    }
    auto element = find(GST_BIN(pipeline), name);
    auto text = element ? read_last_message(element.get()) : std::nullopt;
    return text ? json::Value(*text) : json::Value(nullptr);
  };
  return {{"attached", attached},
          {"verbose", verbose},
          {"pre_encode_last_message", last_message(kProbes[0])},
          {"encoded_last_message", last_message(kProbes[1])},
          {"rtp_last_message", last_message(kProbes[2])}};
}

json::Value congestion_recovery_object(NativeWebRTCState& state) {
  auto held = state.congestion_recovery.lock();
  if (!held) {
    return nullptr;
  }
  const auto& r = **held;
  const auto& clock = state.clock;
  json::Value shedding = nullptr;
  if (r.flow_first_shedding_until) {
    auto now = clock.monotonic_now();
    if (now < *r.flow_first_shedding_until) {
      shedding = whole_ms_between(now, *r.flow_first_shedding_until);
    }
  }
  return {
      {"active", r.active},
      {"waiting_for_queue_drain", r.waiting_for_queue_drain},
      {"pending_resync_keyframe", r.pending_resync_keyframe},
      {"reduced_framerate_applied", r.reduced_framerate_applied},
      {"escalated_framerate_applied", r.escalated_framerate_applied},
      {"receiver_issue_reduced_framerate_applied", r.receiver_issue_reduced_framerate_applied},
      {"receiver_issue_escalated_framerate_applied", r.receiver_issue_escalated_framerate_applied},
      {"drain_stable_ticks", r.drain_stable_ticks},
      {"recent_overrun_count", r.recent_overruns.size()},
      {"entered_ms_ago", age(clock, r.entered_at)},
      {"last_overrun_ms_ago", age(clock, r.last_overrun_at)},
      {"last_resync_keyframe_ms_ago", age(clock, r.last_resync_keyframe_at)},
      {"last_exited_ms_ago", age(clock, r.last_exited_at)},
      {"flow_first_shedding_remaining_ms", shedding},
      {"flow_first_shedding_reason", r.flow_first_shedding_reason
                                         ? json::Value(*r.flow_first_shedding_reason)
                                         : json::Value(nullptr)}};
}

json::Value bitrate_adaptation_object(NativeWebRTCState& state) {
  auto held = state.bitrate_adaptation.lock();
  if (!held) {
    return nullptr;
  }
  const auto& b = **held;
  const auto& clock = state.clock;
  // The three windows share one reading; each age reads the clock itself.
  auto windows = receiver_issue_windows(b, clock.monotonic_now());
  return {{"latest_stats", json::to_value(b.latest_stats)},
          {"latest_stats_delta", json::to_value(b.latest_stats_delta)},
          {"requested_bitrate_kbps", b.requested_bitrate_kbps},
          {"startup_bitrate_kbps", b.startup_bitrate_kbps},
          {"requested_width", b.requested_width},
          {"requested_height", b.requested_height},
          {"startup_width", b.startup_width},
          {"startup_height", b.startup_height},
          {"current_width", b.current_width},
          {"current_height", b.current_height},
          {"learned_ceiling_kbps", b.learned_ceiling_kbps},
          {"max_allowed_bitrate_kbps", b.max_allowed_bitrate_kbps},
          {"floor_bitrate_kbps", b.floor_bitrate_kbps},
          {"current_max_bitrate_kbps", b.current_max_bitrate_kbps},
          {"last_adjusted_ms_ago", age(clock, b.last_adjusted_at)},
          {"last_downshift_ms_ago", age(clock, b.last_downshift_at)},
          {"last_upshift_ms_ago", age(clock, b.last_upshift_at)},
          {"stable_for_ms", age(clock, b.stable_since)},
          {"recent_receiver_issue_count", b.recent_receiver_issues.size()},
          {"last_receiver_issue_ms_ago", age(clock, b.last_receiver_issue_at)},
          {"receiver_issue_gate_remaining_ms", windows.gate_remaining_ms},
          {"receiver_issue_resolution_hold_remaining_ms", windows.resolution_hold_remaining_ms},
          {"fast_recovery_active", windows.fast_recovery_active}};
}

json::Value fps_member(const json::Value& caps_filter) {
  return caps_filter.is_object() ? caps_filter.value("framerate_fps", json::Value(nullptr))
                                 : json::Value(nullptr);
}

json::Value receiver_issue_object(NativeWebRTCState& state, GstElement* pipeline) {
  auto now = state.clock.monotonic_now();
  std::uint32_t requested_fps = kFallbackFps;
  if (auto held = state.config.lock(); held && **held) {
    requested_fps = (**held)->framerate;
  }
  std::size_t issue_count = 0;
  std::optional<Monotonic> last_issue;
  if (auto held = state.bitrate_adaptation.lock()) {
    issue_count = (*held)->recent_receiver_issues.size();
    last_issue = (*held)->last_receiver_issue_at;
  }
  bool reduced = false;
  bool escalated = false;
  bool recovery_active = false;
  if (auto held = state.congestion_recovery.lock()) {
    reduced = (*held)->receiver_issue_reduced_framerate_applied;
    escalated = (*held)->receiver_issue_escalated_framerate_applied;
    recovery_active = (*held)->active || (*held)->waiting_for_queue_drain;
  }
  json::Value target_fps = nullptr;
  const char* stage = "none";
  if (escalated) {
    target_fps = std::min(requested_fps, kEscalatedFps);
    stage = "escalated";
  } else if (reduced) {
    target_fps = std::min(requested_fps, kReducedFps);
    stage = "reduced";
  }
  auto issue_age = age_at(now, last_issue);
  json::Value restore_hold = nullptr;
  if (!target_fps.is_null() && issue_age) {
    restore_hold = *issue_age > kRestoreHoldMs ? 0 : kRestoreHoldMs - *issue_age;
  }
  auto evidence = probe_sender_flow(state, pipeline);
  const auto& actionable =
      evidence.is_object() ? evidence.value("actionable", json::Value()) : json::Value();
  return {
      {"requested_fps", requested_fps},
      {"active_target_fps", target_fps},
      {"framerate_stage", stage},
      {"receiver_issue_reduced_framerate_applied", reduced},
      {"receiver_issue_escalated_framerate_applied", escalated},
      {"sender_recovery_active", recovery_active},
      {"recent_issue_count", issue_count},
      {"last_receiver_issue_ms_ago", issue_age ? json::Value(*issue_age) : json::Value(nullptr)},
      {"receiver_issue_gate_remaining_ms", remaining_ms(now, last_issue, kReceiverIssueGateMs)},
      {"framerate_restore_hold_remaining_ms", restore_hold},
      {"capture_fps", fps_member(read_caps_filter_state(GST_BIN(pipeline), "capture_rate_caps"))},
      {"preencode_fps",
       fps_member(read_caps_filter_state(GST_BIN(pipeline), "preencode_rate_caps"))},
      {"sender_backoff_allowed", actionable.is_boolean() && actionable.get<bool>()},
      {"sender_congestion_evidence", std::move(evidence)}};
}

}  // namespace

std::int64_t whole_ms_between(Monotonic at, Monotonic now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - at).count();
}

ReceiverIssueWindows receiver_issue_windows(const BitrateAdaptationState& group, Monotonic now) {
  return {remaining_ms(now, group.last_receiver_issue_at, kReceiverIssueGateMs),
          remaining_ms(now, group.last_receiver_issue_at, kResolutionHoldMs),
          seconds_below(now, group.last_downshift_at, kFastRecoverySeconds) ||
              seconds_below(now, group.last_receiver_issue_at, kFastRecoverySeconds)};
}

json::Value read_caps_filter_state(GstBin* bin, const char* name) {
  auto element = find(bin, name);
  if (!element) {
    return nullptr;
  }
  base::GstPtr<GstPad> src(gst_element_get_static_pad(element.get(), "src"));
  base::GstCapsPtr caps(src ? gst_pad_get_current_caps(src.get()) : nullptr);
  GParamSpec* filter_param =
      g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), "caps");
  if (!caps && filter_param != nullptr && filter_param->value_type == GST_TYPE_CAPS) {
    GstCaps* filter = nullptr;
    g_object_get(element.get(), "caps", &filter, nullptr);
    caps.reset(filter);
  }
  if (!caps) {
    return nullptr;
  }
  base::GCharPtr text(gst_caps_to_string(caps.get()));
  return {{"name", name}, {"caps", text.get()}, {"framerate_fps", framerate_of(caps.get())}};
}

std::optional<std::string> read_last_message(GstElement* element) {
  GParamSpec* param =
      element != nullptr ? g_object_class_find_property(G_OBJECT_GET_CLASS(element), "last-message")
                         : nullptr;
  if (param == nullptr || param->value_type != G_TYPE_STRING) {
    return std::nullopt;
  }
  // Varargs take the raw out-parameter; the holder owns it from here.
  gchar* raw = nullptr;
  g_object_get(element, "last-message", &raw, nullptr);
  base::GCharPtr text(raw);
  return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

json::Value build_sender_path_snapshot(NativeWebRTCState& state,
                                       GstElement* pipeline,
                                       bool verbose,
                                       const SenderFlowSnapshot& current,
                                       const std::optional<SenderFlowSnapshot>& previous) {
  if (pipeline == nullptr || !GST_IS_BIN(pipeline)) {
    return nullptr;
  }
  GstBin* bin = GST_BIN(pipeline);
  json::Value snapshot = json::Value::object();
  snapshot["encoder"] = encoder_object(pipeline);
  snapshot["sender_probe"] = probe_object(pipeline, verbose);
  snapshot["capture_rate_caps"] = read_caps_filter_state(bin, "capture_rate_caps");
  snapshot["preencode_rate_caps"] = read_caps_filter_state(bin, "preencode_rate_caps");
  snapshot["video_input_queue"] = read_queue_levels(pipeline, "video_input_queue");
  snapshot["rtp_output_queue"] = read_queue_levels(pipeline, "rtp_output_queue");
  snapshot["congestion_recovery"] = congestion_recovery_object(state);
  snapshot["bitrate_adaptation"] = bitrate_adaptation_object(state);
  snapshot["receiver_issue_runtime"] = receiver_issue_object(state, pipeline);
  snapshot["sender_counters"] = build_sender_counters(current, previous, state.clock);
  return snapshot;
}

json::Value log_pipeline_states(NativeWebRTCState& state,
                                GstElement* pipeline,
                                GstElement* webrtcbin,
                                bool verbose,
                                const SenderFlowSnapshot& current,
                                const std::optional<SenderFlowSnapshot>& previous) {
  json::Value record = json::Value::object();
  record["pipeline_current_state"] =
      pipeline != nullptr ? read_property_text(pipeline, "current-state") : "None";
  record["pipeline_pending_state"] =
      pipeline != nullptr ? read_property_text(pipeline, "pending-state") : "None";
  record["webrtc_connection_state"] = read_property_text(webrtcbin, "connection-state");
  record["webrtc_ice_connection_state"] = read_property_text(webrtcbin, "ice-connection-state");
  record["webrtc_ice_gathering_state"] = read_property_text(webrtcbin, "ice-gathering-state");
  record["webrtc_signaling_state"] = read_property_text(webrtcbin, "signaling-state");
  record["sender_runtime"] =
      build_sender_path_snapshot(state, pipeline, verbose, current, previous);
  return record;
}

}  // namespace velmora::native_webrtc
