// All times are the state's monotonic clock; ages are whole milliseconds, truncated.
#include "native_webrtc/flow_shedding.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "native_webrtc/bitrate.h"
#include "native_webrtc/congestion_summary.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"
#include "records/json/lists.h"

namespace velmora::native_webrtc {

namespace {

using std::chrono::milliseconds;

constexpr std::int64_t kResyncGraceMs = 1200;
constexpr std::int64_t kTriggerWindowMs = 8000;
constexpr int kTriggerOverruns = 3;
constexpr milliseconds kSheddingWindow{3200};
constexpr std::uint64_t kLowResolutionPixels = 640ULL * 360;
constexpr std::int64_t kAutoRecoveryCooldownMs = 4000;
constexpr std::uint64_t kBackoffCooldownMs = 4000;
constexpr const char* kOverrunReason = "rtp_output_queue_overrun";
constexpr const char* kReceiverStallReason = "receiver_reported_stall";

json::Value base_report(const CongestionRecoveryState& r) {
  return {{"source", "rtp_queue_overrun"},
          {"active", r.active},
          {"entered", false},
          {"rearmed", false},
          {"waiting_for_queue_drain", r.waiting_for_queue_drain},
          {"pending_resync_keyframe", r.pending_resync_keyframe},
          {"recent_overrun_count", r.recent_overruns.size()},
          {"trigger_window_ms", kTriggerWindowMs},
          {"trigger_overruns", kTriggerOverruns}};
}

bool in_resync_grace(const CongestionRecoveryState& r, Monotonic now) {
  return r.active && !r.waiting_for_queue_drain && r.last_resync_keyframe_at &&
         whole_ms_between(*r.last_resync_keyframe_at, now) < kResyncGraceMs;
}

void record_overrun(CongestionRecoveryState& r, Monotonic now) {
  while (!r.recent_overruns.empty() &&
         now - r.recent_overruns.front() > milliseconds(kTriggerWindowMs)) {
    r.recent_overruns.pop_front();
  }
  r.recent_overruns.push_back(now);
  r.last_overrun_at = now;
  // A window that already reaches further is kept.
  auto until = now + kSheddingWindow;
  r.flow_first_shedding_until =
      r.flow_first_shedding_until ? std::max(*r.flow_first_shedding_until, until) : until;
  r.flow_first_shedding_reason = kOverrunReason;
}

// A non-negative JSON integer at object path `a` → `b`.
std::optional<std::uint64_t>
unsigned_at(const json::Value& snapshot, const char* a, const char* b) {
  if (!snapshot.is_object() || !snapshot.contains(a) || !snapshot[a].is_object() ||
      !snapshot[a].contains(b)) {
    return std::nullopt;
  }
  const auto& v = snapshot[a][b];
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    return v.get<std::uint64_t>();
  }
  return std::nullopt;
}

bool has_stall_reason(const std::vector<std::string>& reasons) {
  return std::ranges::any_of(
      reasons, [](const std::string& r) { return r == "rtp_stall" || r == "encoded_rtp_gap"; });
}

// The relaxation object when a receiver-stall window was lifted, else null.
json::Value relax_receiver_stall_window(NativeWebRTCState& state) {
  auto now = state.clock.monotonic_now();
  auto held = state.congestion_recovery.lock();
  if (!held) {
    return nullptr;
  }
  auto& r = **held;
  bool lowered =
      r.receiver_issue_escalated_framerate_applied || r.receiver_issue_reduced_framerate_applied;
  if (!lowered || !r.flow_first_shedding_until || *r.flow_first_shedding_until <= now ||
      r.flow_first_shedding_reason != kReceiverStallReason) {
    return nullptr;
  }
  auto remaining = whole_ms_between(now, *r.flow_first_shedding_until);
  r.flow_first_shedding_until.reset();
  r.flow_first_shedding_reason.reset();
  return {{"cleared", true},
          {"previous_reason", kReceiverStallReason},
          {"previous_remaining_ms", remaining}};
}

}  // namespace

json::Value evaluate_flow_first_shedding(NativeWebRTCState& state) {
  auto now = state.clock.monotonic_now();
  auto held = state.congestion_recovery.lock();
  if (!held) {
    // The overrun handler still wants a report; nothing can be recorded.
    json::Value report = base_report(CongestionRecoveryState{});
    report["recovery_lock_error"] = held.error();
    return report;
  }
  auto& r = **held;
  if (in_resync_grace(r, now)) {
    json::Value report = base_report(r);
    report["ignored_during_resync_grace"] = true;
    report["resync_grace_ms"] = kResyncGraceMs;
    report["last_resync_keyframe_ms_ago"] = whole_ms_between(*r.last_resync_keyframe_at, now);
    return report;
  }
  record_overrun(r, now);
  json::Value report = base_report(r);
  report["flow_first_shedding_remaining_ms"] =
      *r.flow_first_shedding_until > now
          ? json::Value(whole_ms_between(now, *r.flow_first_shedding_until))
          : json::Value(nullptr);
  report["flow_first_shedding_reason"] = *r.flow_first_shedding_reason;
  return report;
}

void apply_sender_path_auto_recovery(NativeWebRTCState& state,
                                     GstElement* pipeline,
                                     const json::Value& snapshot,
                                     const std::vector<std::string>& reasons,
                                     std::uint32_t streak,
                                     bool escalated_by_streak) {
  if (!has_stall_reason(reasons)) {
    return;
  }
  std::uint64_t target_fps =
      unsigned_at(snapshot, "receiver_issue_runtime", "active_target_fps").value_or(0);
  auto width = static_cast<std::uint32_t>(
      unsigned_at(snapshot, "bitrate_adaptation", "current_width").value_or(0));
  auto height = static_cast<std::uint32_t>(
      unsigned_at(snapshot, "bitrate_adaptation", "current_height").value_or(0));
  std::uint64_t area = std::uint64_t{width} * height;
  if (area > std::numeric_limits<std::uint32_t>::max() || target_fps == 0 || area < 1 ||
      area > kLowResolutionPixels) {
    return;
  }

  auto t1 = state.clock.monotonic_now();
  if (auto held = state.last_auto_recovery_at.lock()) {
    if (**held && whole_ms_between(***held, t1) < kAutoRecoveryCooldownMs) {
      return;
    }
  }
  json::Value relaxed = relax_receiver_stall_window(state);

  auto last_downshift = unsigned_at(snapshot, "bitrate_adaptation", "last_downshift_ms_ago");
  bool backoff_ready = !last_downshift || *last_downshift >= kBackoffCooldownMs;
  std::optional<json::Value> backoff;
  if (backoff_ready && is_webrtc_connected(pipeline)) {
    backoff = apply_tiered_bitrate_backoff(state, pipeline, "sender_path_critical_auto");
  }
  if (relaxed.is_null() && !backoff) {
    return;  // the next tick may try again
  }
  if (auto held = state.last_auto_recovery_at.lock()) {
    **held = t1;
  }

  json::Value data{{"reasons", json::string_slice_to_value(reasons)},
                   {"streak", streak},
                   {"escalated_by_streak", escalated_by_streak},
                   {"low_res_receiver_recovery_mode", true},
                   {"current_width", width},
                   {"current_height", height},
                   {"active_target_fps", target_fps},
                   {"last_downshift_ms_ago",
                    last_downshift ? json::Value(*last_downshift) : json::Value(nullptr)},
                   {"backoff_cooldown_ready", backoff_ready},
                   {"flow_first_relaxed", relaxed},
                   {"backoff", backoff ? std::move(*backoff) : json::Value(nullptr)}};
  auto log = native_log();
  if (log->should_log(spdlog::level::info)) {
    log->info("[Native WebRTC][SenderPathCritical] 低档位恢复期自动兜底 reasons={} streak={} "
              "relaxed_flow_first={} backoff_ready={}",
              join_reasons(reasons), streak, !relaxed.is_null(), backoff_ready);
  }
  push_recent_event(state, "sender_path_critical_auto_recovery",
                    "Applied automatic sender-path recovery actions during low-resolution "
                    "receiver recovery",
                    std::move(data));
}

}  // namespace velmora::native_webrtc
