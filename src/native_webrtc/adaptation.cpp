// Frame-rate and resolution adaptation of a running session.
#include "native_webrtc/adaptation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/gst_caps_filter.h"
#include "base/gst_ptr.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/fit_layout.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/rate_caps.h"
#include "native_webrtc/session/session.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::int64_t kFramerateHoldMs = 5000;
constexpr std::int64_t kResolutionHoldMs = 15'000;
constexpr std::int64_t kPreBackoffGapMs = 5000;
constexpr std::uint64_t kPreBackoffMinPixels = 921'600;
constexpr std::uint64_t kFullHdPixels = 2'073'600;
constexpr std::uint32_t kDefaultFramerate = 12;

std::uint32_t requested_framerate(NativeWebRTCState& state) {
  if (auto held = state.config.lock()) {
    if (**held) {
      return (**held)->framerate;
    }
  }
  return kDefaultFramerate;
}

// A non-negative integer at the path, else none.
std::optional<std::uint64_t> count_at(const json::Value& root,
                                      std::initializer_list<const char*> path) {
  const json::Value* at = &root;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) {
      return std::nullopt;
    }
    at = &(*at)[key];
  }
  return count_of(*at);
}

std::uint64_t count_or_zero(const json::Value& root, std::initializer_list<const char*> path) {
  return count_at(root, path).value_or(0);
}

bool is_window_source(const records::NativeWebRTCConfig& config) {
  return config.source_id && config.source_id->size() > 6 &&
         config.source_id->starts_with("window-");
}

// Rounds half away from zero, at least 2, then evenly.
std::uint32_t scaled_side(std::uint32_t side, double factor) {
  double scaled = std::round(static_cast<double>(side) * factor);
  auto value = scaled >= std::numeric_limits<std::uint32_t>::max()
                   ? std::numeric_limits<std::uint32_t>::max()
                   : static_cast<std::uint32_t>(scaled);
  return make_even(std::max<std::uint32_t>(value, 2));
}

std::pair<std::uint32_t, std::uint32_t>
scale_to(std::uint32_t width, std::uint32_t height, std::uint32_t length) {
  std::uint32_t longest = std::max(width, height);
  if (longest <= length) {
    return {make_even(width), make_even(height)};
  }
  double factor = static_cast<double>(length) / longest;
  return {scaled_side(width, factor), scaled_side(height, factor)};
}

std::uint64_t saturated_area(std::uint32_t width, std::uint32_t height) {
  return std::min<std::uint64_t>(std::uint64_t{width} * height,
                                 std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

std::expected<json::Value, std::string> apply_target_framerate(NativeWebRTCState& state,
                                                               GstElement* pipeline,
                                                               std::uint32_t target_fps,
                                                               std::string_view reason) {
  auto capture = set_capture_rate_caps(state, pipeline, target_fps, reason);
  if (!capture) {
    return std::unexpected(capture.error());
  }
  auto preencode = set_preencode_rate_caps(pipeline, target_fps, reason);
  return json::Value{{"reason", reason},
                     {"target_fps", target_fps},
                     {"capture", std::move(*capture)},
                     {"preencode", preencode ? std::move(*preencode) : json::Value(nullptr)}};
}

std::optional<std::uint32_t> framerate_to_restore(const RestoreInputs& in) {
  if (in.recovery_active || in.waiting_for_queue_drain) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> in_force;
  if (in.escalated_applied) {
    in_force = std::min(in.requested_fps, 8U);
  } else if (in.reduced_applied) {
    in_force = std::min(in.requested_fps, 12U);
  }
  if (!in_force || !in.quiet_for_ms || *in.quiet_for_ms < kFramerateHoldMs) {
    return std::nullopt;
  }
  return in_force;
}

void restore_framerate_after_receiver_issue(NativeWebRTCState& state, GstElement* pipeline) {
  RestoreInputs in;
  in.requested_fps = requested_framerate(state);
  const auto now = state.clock.monotonic_now();
  if (auto held = state.bitrate_adaptation.lock()) {
    if ((*held)->last_receiver_issue_at) {
      in.quiet_for_ms = whole_ms_between(*(*held)->last_receiver_issue_at, now);
    }
  }
  if (auto held = state.congestion_recovery.lock()) {
    in.recovery_active = (*held)->active;
    in.waiting_for_queue_drain = (*held)->waiting_for_queue_drain;
    in.reduced_applied = (*held)->receiver_issue_reduced_framerate_applied;
    in.escalated_applied = (*held)->receiver_issue_escalated_framerate_applied;
  } else {
    return;
  }
  auto from = framerate_to_restore(in);
  if (!from) {
    return;
  }
  const std::int64_t quiet = *in.quiet_for_ms;
  auto applied =
      apply_target_framerate(state, pipeline, in.requested_fps, "receiver_issue_framerate_restore");
  if (!applied) {
    push_recent_event(state, "receiver_issue_framerate_restore_failed",
                      "Failed to restore requested framerate after receiver issue quiet period",
                      {{"quiet_for_ms", quiet},
                       {"hold_ms", kFramerateHoldMs},
                       {"requested_framerate", in.requested_fps},
                       {"active_target_framerate", *from},
                       {"error", applied.error()}});
    return;
  }
  if (auto held = state.congestion_recovery.lock()) {
    // Recovery took over meanwhile: it owns the frame rate now.
    if ((*held)->active || (*held)->waiting_for_queue_drain) {
      return;
    }
    (*held)->receiver_issue_reduced_framerate_applied = false;
    (*held)->receiver_issue_escalated_framerate_applied = false;
  }
  json::Value record{{"quiet_for_ms", quiet},
                     {"hold_ms", kFramerateHoldMs},
                     {"restored_from_fps", *from},
                     {"restored_to_fps", in.requested_fps},
                     {"framerate", std::move(*applied)}};
  native_log()->info("[Native WebRTC][接收端反馈] receiver issue quiet={}ms，恢复FPS {} -> {}",
                     quiet, *from, in.requested_fps);
  emit_native_webrtc_debug(state, "B", "native_webrtc:receiver_issue:framerate_restored",
                           "[DEBUG] native webrtc restored framerate after receiver issue quiet "
                           "period",
                           record);
  push_recent_event(state, "receiver_issue_framerate_restored",
                    "Restored requested framerate after receiver issue path stayed quiet",
                    std::move(record));
}

bool sender_backlog_detected(const json::Value& runtime) {
  std::uint64_t width = count_or_zero(runtime, {"bitrate_adaptation", "current_width"});
  std::uint64_t height = count_or_zero(runtime, {"bitrate_adaptation", "current_height"});
  if (width * height < kPreBackoffMinPixels) {
    return false;
  }
  std::uint64_t bytes = count_or_zero(runtime, {"rtp_output_queue", "current_level_bytes"});
  std::uint64_t buffers = count_or_zero(runtime, {"rtp_output_queue", "current_level_buffers"});
  std::uint64_t time_ns = count_or_zero(runtime, {"rtp_output_queue", "current_level_time"});
  std::uint64_t last_rtp =
      count_or_zero(runtime, {"sender_counters", "activity", "last_rtp_ms_ago"});
  return time_ns / 1'000'000 >= 120 && (bytes >= 24'576 || buffers >= 24 || last_rtp >= 250);
}

std::optional<std::uint32_t> pre_backoff_target(std::uint32_t ceiling, std::uint32_t floor) {
  if (ceiling <= floor) {
    return std::nullopt;
  }
  std::uint32_t candidate = 0;
  if (ceiling >= 4000) {
    candidate = std::max(ceiling * 88 / 100, ceiling - 450);
  } else if (ceiling >= 2500) {
    candidate = std::max(ceiling * 85 / 100, ceiling - 350);
  } else {
    candidate = ceiling >= 250 ? ceiling - 250 : 0;
  }
  candidate = std::max({candidate, floor, 1700U});
  return std::min(candidate, ceiling - 1);
}

void apply_sender_backlog_pre_backoff(NativeWebRTCState& state,
                                      GstElement* pipeline,
                                      const json::Value& runtime) {
  if (!sender_backlog_detected(runtime)) {
    return;
  }
  const auto now = state.clock.monotonic_now();
  if (auto held = state.last_auto_recovery_at.lock()) {
    if (**held && whole_ms_between(***held, now) < kPreBackoffGapMs) {
      return;
    }
  }
  auto last_downshift = count_at(runtime, {"bitrate_adaptation", "last_downshift_ms_ago"});
  if (last_downshift && *last_downshift <= 3999) {
    return;
  }
  if (!is_webrtc_connected(pipeline)) {
    return;
  }
  std::optional<std::uint32_t> target;
  if (auto held = state.bitrate_adaptation.lock()) {
    target = pre_backoff_target((*held)->learned_ceiling_kbps, (*held)->floor_bitrate_kbps);
  } else {
    return;
  }
  if (!target) {
    return;
  }
  auto backoff = apply_encoder_bitrate(
      state, pipeline, "sender_backlog_pre_backoff", *target, "sender_backlog_pre_backoff_applied",
      "Applied early gentle bitrate backoff before RTP queue backlog escalated into overrun",
      "native_webrtc:bitrate_adaptation:pre_backoff",
      "[DEBUG] native webrtc bitrate ceiling reduced early for sender backlog pre-backoff");
  if (!backoff) {
    return;
  }
  if (auto held = state.last_auto_recovery_at.lock()) {
    **held = now;
  }
  std::uint64_t width = count_or_zero(runtime, {"bitrate_adaptation", "current_width"});
  std::uint64_t height = count_or_zero(runtime, {"bitrate_adaptation", "current_height"});
  std::uint64_t bytes = count_or_zero(runtime, {"rtp_output_queue", "current_level_bytes"});
  std::uint64_t buffers = count_or_zero(runtime, {"rtp_output_queue", "current_level_buffers"});
  std::uint64_t time_ns = count_or_zero(runtime, {"rtp_output_queue", "current_level_time"});
  std::uint64_t last_rtp =
      count_or_zero(runtime, {"sender_counters", "activity", "last_rtp_ms_ago"});
  json::Value record{
      {"current_width", width},
      {"current_height", height},
      {"queue_bytes", bytes},
      {"queue_buffers", buffers},
      {"queue_time_ns", time_ns},
      {"queue_time_ms", time_ns / 1'000'000},
      {"last_rtp_ms_ago", last_rtp},
      {"backlog_strength_detected", true},
      {"last_downshift_ms_ago", last_downshift ? json::Value(*last_downshift) : nullptr},
      {"backoff", std::move(*backoff)}};
  native_log()->info("[Native WebRTC][SenderBacklog] 高档位预回退 width={} height={} "
                     "queue={}ms/{}buf/{}bytes",
                     width, height, time_ns / 1'000'000, buffers, bytes);
  push_recent_event(state, "sender_backlog_pre_backoff_applied",
                    "Applied early bitrate backoff before RTP queue backlog escalated into overrun",
                    std::move(record));
}

ResolutionChoice choose_resolution(std::uint32_t width,
                                   std::uint32_t height,
                                   std::uint32_t kbps,
                                   std::optional<std::int64_t> issue_age_ms) {
  ResolutionChoice choice;
  auto scaled = [&](std::uint32_t length) {
    if (width == 0) {
      return std::pair<std::uint32_t, std::uint32_t>{2, make_even(height)};
    }
    return scale_to(width, height, length);
  };
  std::pair<std::uint32_t, std::uint32_t> size;
  if (height <= 480) {
    choice.tier = "requested_low_res_locked";
    size = {make_even(width), make_even(height)};
  } else if (kbps >= 1700) {
    choice.tier = "full";
    size = {make_even(width), make_even(height)};
  } else if (kbps >= 1000) {
    choice.tier = "mid";
    size = scaled(640);
  } else {
    choice.tier = "startup";
    size = scaled(320);
  }
  const bool hold = issue_age_ms && *issue_age_ms < kResolutionHoldMs;
  if (hold && saturated_area(width, height) >= kFullHdPixels &&
      saturated_area(size.first, size.second) >= kFullHdPixels) {
    auto cap = scale_to(width, height, 1280);
    if (cap.first < size.first || cap.second < size.second) {
      size = cap;
      choice.tier = "receiver_issue_hold";
    }
  }
  choice.width = size.first;
  choice.height = size.second;
  return choice;
}

std::optional<json::Value> adapt_output_resolution(NativeWebRTCState& state,
                                                   GstElement* pipeline,
                                                   std::string_view reason,
                                                   std::uint32_t kbps) {
  if (auto held = state.config.lock()) {
    if (**held && is_window_source(***held)) {
      json::Value record{{"reason", reason},
                         {"target_bitrate_kbps", kbps},
                         {"strategy", "window_capture_requested_resolution_locked"}};
      emit_native_webrtc_debug(state, "B", "native_webrtc:resolution_adaptation:window_locked",
                               "[DEBUG] native webrtc skipped runtime resolution adaptation for "
                               "window capture",
                               record);
      push_recent_event(state, "resolution_adaptation_skipped_window_capture",
                        "Skipped runtime resolution adaptation because window capture stays "
                        "locked to requested output resolution",
                        std::move(record));
      return std::nullopt;
    }
  }
  const auto now = state.clock.monotonic_now();
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t current_width = 0;
  std::uint32_t current_height = 0;
  std::optional<std::int64_t> issue_age;
  if (auto held = state.bitrate_adaptation.lock()) {
    width = (*held)->requested_width;
    height = (*held)->requested_height;
    current_width = (*held)->current_width;
    current_height = (*held)->current_height;
    if ((*held)->last_receiver_issue_at) {
      issue_age = whole_ms_between(*(*held)->last_receiver_issue_at, now);
    }
  } else {
    return std::nullopt;
  }
  ResolutionChoice choice = choose_resolution(width, height, kbps, issue_age);
  if (choice.width == current_width && choice.height == current_height) {
    return std::nullopt;
  }
  const bool downshift =
      saturated_area(choice.width, choice.height) < saturated_area(current_width, current_height);
  std::string reason_text = std::string(reason) + ":" + choice.tier;
  if (issue_age && *issue_age < kResolutionHoldMs) {
    reason_text += ":hold=" + std::to_string(kResolutionHoldMs - *issue_age) + "ms";
  }

  records::NativeWebRTCConfig config;
  if (auto held = state.config.lock(); held && **held) {
    config = ***held;
  } else {
    return std::nullopt;
  }
  config.width = choice.width;
  config.height = choice.height;
  std::string fit_mode = config.fit_mode.value_or("contain");
  std::pair<std::uint32_t, std::uint32_t> source{config.source_width.value_or(choice.width),
                                                 config.source_height.value_or(choice.height)};
  if (!(config.source_width && config.source_height && *config.source_width > 0 &&
        *config.source_height > 0)) {
    source = window_source_size(config);
  }
  FitLayout layout = compute_fit_layout(
      fit_mode, static_cast<std::int32_t>(choice.width), static_cast<std::int32_t>(choice.height),
      static_cast<std::int32_t>(source.first), static_cast<std::int32_t>(source.second));
  const json::Value* caps_text = nullptr;
  if (layout.layout.contains("runtime") && layout.layout["runtime"].contains("fit_outcaps") &&
      layout.layout["runtime"]["fit_outcaps"].is_string()) {
    caps_text = &layout.layout["runtime"]["fit_outcaps"];
  }
  if (caps_text == nullptr) {
    return std::nullopt;
  }
  base::GstCapsPtr caps(gst_caps_from_string(caps_text->get<std::string>().c_str()));
  if (!caps) {
    return std::nullopt;
  }
  base::GstPtr<GstElement> outcaps(gst_bin_get_by_name(GST_BIN(pipeline), "fit_outcaps"));
  if (!outcaps) {
    return std::nullopt;
  }
  base::set_filter_caps(outcaps.get(), caps.get());
  if (auto held = state.config.lock()) {
    **held = config;
  } else {
    return std::nullopt;
  }
  auto applied = apply_fit_layout(state, pipeline, layout.layout);
  if (!applied) {
    return std::nullopt;
  }
  if (auto held = state.bitrate_adaptation.lock()) {
    (*held)->current_width = choice.width;
    (*held)->current_height = choice.height;
  }
  note_resolution_layout(state, layout.layout, choice.width, choice.height);
  json::Value record{{"reason", reason_text},
                     {"target_width", choice.width},
                     {"target_height", choice.height},
                     {"layout", layout.layout},
                     {"apply_result", std::move(*applied)}};
  if (downshift) {
    emit_native_webrtc_debug(state, "B", "native_webrtc:resolution_adaptation:downshift",
                             "[DEBUG] native webrtc output resolution downshifted for bitrate "
                             "ceiling",
                             record);
    push_recent_event(state, "resolution_adaptation_downshift_applied",
                      "Lowered output resolution to match aggressive bitrate ceiling", record);
  } else {
    emit_native_webrtc_debug(state, "B", "native_webrtc:resolution_adaptation:upshift",
                             "[DEBUG] native webrtc output resolution upshifted for bitrate "
                             "ceiling",
                             record);
    push_recent_event(state, "resolution_adaptation_upshift_applied",
                      "Raised output resolution after bitrate ceiling recovered", record);
  }
  return record;
}

}  // namespace velmora::native_webrtc
