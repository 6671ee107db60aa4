// Decisions read the record and the tick's sample under the recovery lock; events, caps and
// keyframes follow with no lock held, except the resync debug event, which reports the record
// as it stands under the lock.
#include "native_webrtc/congestion_recovery.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <utility>

#include "native_webrtc/debug_snapshot.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/rate_caps.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"
#include "native_webrtc/tick_sample.h"

namespace velmora::native_webrtc {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kOverrunWindow{8000};
constexpr std::size_t kTriggerOverruns = 3;
constexpr milliseconds kOverrunRecency{2500};
constexpr std::uint32_t kDrainStableRequired = 2;
constexpr milliseconds kHold{8000};
constexpr milliseconds kStatusPeriod{5000};
constexpr milliseconds kEscalationDelay{15000};
constexpr std::size_t kEscalationOverruns = 2;
constexpr std::uint32_t kReductionMinFps = 13;
constexpr std::uint32_t kEscalationMinFps = 9;

template <class T>
auto lock_or_throw(Locked<T>& member, const char* step) {
  auto held = member.lock();
  if (!held) {
    throw std::runtime_error(std::string("congestion recovery ") + step + ": " + held.error());
  }
  return std::move(*held);
}

json::Value ms_ago(const std::optional<Monotonic>& at, Monotonic now) {
  return at ? json::Value(whole_ms_between(*at, now)) : json::Value(nullptr);
}

const std::optional<Monotonic>& hold_reference(const CongestionRecoveryState& r) {
  return r.last_resync_keyframe_at ? r.last_resync_keyframe_at : r.last_overrun_at;
}

const char* hold_reference_name(const CongestionRecoveryState& r) {
  return r.last_resync_keyframe_at ? "last_resync_keyframe_at" : "last_overrun_at";
}

json::Value sender_object(const SenderTickSample& s) {
  return {{"preenc_frames_delta", s.preenc_frames_delta},
          {"rtp_buffers_delta", s.rtp_buffers_delta},
          {"last_rtp_ms_ago", s.last_rtp_ms_ago},
          {"window", s.window}};
}

RecoveryEvent entry_event(bool entered,
                          bool stall,
                          const CongestionRecoveryState& r,
                          std::size_t overruns,
                          const SenderTickSample& s) {
  json::Value data{{"source", stall ? "sender_flow_stall" : "rtp_queue_overrun"},
                   {"queue_time_ns", s.queue_time_ns},
                   {"queue_buffers", s.queue_buffers},
                   {"sender", sender_object(s)},
                   {"recovery",
                    {{"active", r.active},
                     {"waiting_for_queue_drain", r.waiting_for_queue_drain},
                     {"pending_resync_keyframe", r.pending_resync_keyframe},
                     {"recent_overrun_count", overruns},
                     {"trigger_window_ms", kOverrunWindow.count()},
                     {"trigger_overruns", kTriggerOverruns}}}};
  if (entered) {
    return {"congestion_recovery_entered",
            stall ? "Entered sender congestion recovery mode after sender flow stall was detected "
                    "before RTP overrun"
                  : "Entered sender congestion recovery mode after repeated RTP queue overruns "
                    "were confirmed by runtime probe",
            "native_webrtc:congestion_recovery:entered",
            "[DEBUG] native webrtc congestion recovery entered", std::move(data)};
  }
  return {"congestion_recovery_rearmed",
          stall ? "Re-armed sender congestion recovery because sender flow stall was detected again"
                : "Re-armed sender congestion recovery because recent RTP overrun coincided with "
                  "non-drained sender queue",
          "native_webrtc:congestion_recovery:rearmed",
          "[DEBUG] native webrtc congestion recovery rearmed", std::move(data)};
}

// 0 without a config or with its lock poisoned. Called with the recovery lock held: the one
// place two of the state's locks nest, always recovery first.
std::uint32_t configured_bitrate_kbps(NativeWebRTCState& state) {
  auto config = state.config.lock();
  return config && **config ? (**config)->bitrate_kbps : 0;
}

RecoveryEvent status_event(NativeWebRTCState& state,
                           GstElement* pipeline,
                           const CongestionRecoveryState& r,
                           std::size_t overruns,
                           bool overrun_recent,
                           const SenderTickSample& s) {
  const auto& reference = hold_reference(r);
  std::optional<std::int64_t> reference_age;
  if (reference) {
    reference_age = whole_ms_between(*reference, s.now);
  }
  const char* phase = nullptr;
  if (r.waiting_for_queue_drain) {
    phase = s.queue_drained ? "queue_drained_waiting_stable_ticks" : "waiting_for_queue_drain";
  } else if (reference_age && *reference_age < kHold.count()) {
    phase = "holding_after_resync";
  } else {
    phase = "ready_to_exit_on_next_tick";
  }
  json::Value hold_remaining = nullptr;
  if (!r.waiting_for_queue_drain && reference_age) {
    hold_remaining = std::max<std::int64_t>(0, kHold.count() - *reference_age);
  }
  GstBin* bin = pipeline != nullptr && GST_IS_BIN(pipeline) ? GST_BIN(pipeline) : nullptr;
  json::Value data{{"reason", phase},
                   {"queue",
                    {{"time_ns", s.queue_time_ns},
                     {"buffers", s.queue_buffers},
                     {"is_drained", s.queue_drained}}},
                   {"recovery",
                    {{"active", r.active},
                     {"waiting_for_queue_drain", r.waiting_for_queue_drain},
                     {"pending_resync_keyframe", r.pending_resync_keyframe},
                     {"drain_stable_ticks", r.drain_stable_ticks},
                     {"drain_stable_required", kDrainStableRequired},
                     {"entered_ms_ago", ms_ago(r.entered_at, s.now)},
                     {"last_overrun_ms_ago", ms_ago(r.last_overrun_at, s.now)},
                     {"last_resync_keyframe_ms_ago", ms_ago(r.last_resync_keyframe_at, s.now)},
                     {"hold_reference", hold_reference_name(r)},
                     {"hold_remaining_ms", std::move(hold_remaining)},
                     {"recent_overrun_count", r.recent_overruns.size()}}},
                   {"sender", sender_object(s)},
                   {"runtime",
                    {{"recent_overrun_count", overruns},
                     {"overrun_signal_recent", overrun_recent},
                     {"capture_rate_caps", read_caps_filter_state(bin, "capture_rate_caps")},
                     {"preencode_rate_caps", read_caps_filter_state(bin, "preencode_rate_caps")},
                     {"bitrate_kbps", configured_bitrate_kbps(state)}}}};
  return {"congestion_recovery_status", "Congestion recovery periodic status",
          "native_webrtc:congestion_recovery:status",
          "[DEBUG] native webrtc congestion recovery status", std::move(data)};
}

// The changes an abort and an exit share.
void end_episode(CongestionRecoveryState& r, Monotonic now) {
  r.active = false;
  r.waiting_for_queue_drain = false;
  r.pending_resync_keyframe = false;
  r.reduced_framerate_applied = false;
  r.escalated_framerate_applied = false;
  r.drain_stable_ticks = 0;
  r.recent_overruns.clear();
  r.last_exited_at = now;
}

void record(NativeWebRTCState& state, const RecoveryEvent& event) {
  emit_native_webrtc_debug(state, "B", event.debug_location, event.debug_message, event.data);
  push_recent_event(state, event.stage, event.message, event.data);
}

json::Value or_null(const std::expected<json::Value, std::string>& result) {
  return result ? *result : json::Value(nullptr);
}

// Step F for one level: capture caps, then pre-encode caps, then the flag and the event.
void lower_framerate(NativeWebRTCState& state,
                     GstElement* pipeline,
                     std::uint32_t fps,
                     const char* reason,
                     bool CongestionRecoveryState::*applied,
                     bool escalation) {
  auto capture = set_capture_rate_caps(state, pipeline, fps, reason);
  if (!capture) {
    if (escalation) {
      push_recent_event(
          state, "congestion_recovery_framerate_escalation_failed",
          "Failed to escalate capture framerate while sender recovery remained active too long",
          {{"target_fps", fps}, {"error", capture.error()}});
    } else {
      push_recent_event(state, "congestion_recovery_framerate_reduce_failed",
                        "Failed to reduce capture framerate while entering congestion recovery",
                        {{"target_fps", fps}, {"error", capture.error()}});
    }
    return;
  }
  auto preencode = set_preencode_rate_caps(pipeline, fps, reason);
  {
    auto held = lock_or_throw(state.congestion_recovery, "frame-rate step");
    (*held).*applied = true;
  }
  if (escalation) {
    push_recent_event(state, "congestion_recovery_framerate_escalated",
                      "Escalated congestion recovery to an ultra-low framerate because the sender "
                      "did not converge in time",
                      {{"capture", *capture},
                       {"preencode", or_null(preencode)},
                       {"target_fps", fps},
                       {"escalation_after_ms", kEscalationDelay.count()}});
  } else {
    push_recent_event(state, "congestion_recovery_framerate_reduced",
                      "Reduced capture framerate while sender congestion recovery is active",
                      {{"capture", *capture}, {"preencode", or_null(preencode)}});
  }
}

// The level a receiver issue still holds, else the configured rate; a poisoned lock gives the
// configured rate.
std::uint32_t restore_target(NativeWebRTCState& state, const SenderTickSample& s) {
  auto held = state.congestion_recovery.lock();
  if (!held) {
    return s.configured_fps;
  }
  if ((*held)->receiver_issue_escalated_framerate_applied) {
    return s.escalated_fps;
  }
  if ((*held)->receiver_issue_reduced_framerate_applied) {
    return s.reduced_fps;
  }
  return s.configured_fps;
}

void restore_framerate(NativeWebRTCState& state,
                       GstElement* pipeline,
                       const SenderTickSample& s,
                       const char* reason,
                       const char* message) {
  auto target = restore_target(state, s);
  auto capture = set_capture_rate_caps(state, pipeline, target, reason);
  if (!capture) {
    // Nothing retries it (the flags are cleared already): say so at least.
    native_log()->warn("[Native WebRTC] Failed to restore capture framerate to {} fps ({}): {}",
                       target, reason, capture.error());
    return;
  }
  auto preencode = set_preencode_rate_caps(pipeline, target, reason);
  push_recent_event(state, "congestion_recovery_framerate_restored", message,
                    {{"capture", *capture}, {"preencode", or_null(preencode)}});
}

void resync(NativeWebRTCState& state, GstElement* pipeline, const SenderTickSample& s) {
  auto keyframe = request_encoder_keyframe(state, pipeline, "recovery_resync", true, true, true);
  push_recent_event(state, "congestion_recovery_resync",
                    "Requested one-shot recovery keyframe after RTP queue drain",
                    {{"queue_time_ns", s.queue_time_ns},
                     {"queue_buffers", s.queue_buffers},
                     {"keyframe_request", keyframe}});
  auto held = lock_or_throw(state.congestion_recovery, "resync");
  const auto& r = *held;
  emit_native_webrtc_debug(state, "B", "native_webrtc:congestion_recovery:resync",
                           "[DEBUG] native webrtc recovery resync requested",
                           {{"queue_time_ns", s.queue_time_ns},
                            {"queue_buffers", s.queue_buffers},
                            {"keyframe_request", std::move(keyframe)},
                            {"entered_ms_ago", ms_ago(r.entered_at, s.now)},
                            {"recent_overrun_count", r.recent_overruns.size()},
                            {"reduced_framerate_applied", r.reduced_framerate_applied},
                            {"escalated_framerate_applied", r.escalated_framerate_applied}});
}

void exit_actions(NativeWebRTCState& state,
                  GstElement* pipeline,
                  const SenderTickSample& s,
                  const RecoveryDecision& d) {
  if (d.restore_needed) {
    restore_framerate(state, pipeline, s, "congestion_recovery_exit",
                      "Restored capture framerate after congestion recovery exited");
  }
  native_log()->info(
      "[Native WebRTC] Sender congestion recovery mode exited after queue drain stabilized");
  push_recent_event(state, "congestion_recovery_exited",
                    "Exited sender congestion recovery mode after stable drain window", d.end_data);
  emit_native_webrtc_debug(state, "B", "native_webrtc:congestion_recovery:exited",
                           "[DEBUG] native webrtc congestion recovery exited",
                           {{"queue_time_ns", s.queue_time_ns},
                            {"queue_buffers", s.queue_buffers},
                            {"hold_ms", kHold.count()},
                            {"reason", "stable_after_recovery"}});
  auto_export_debug_snapshot(state, "recovery_exit");
}

}  // namespace

RecoveryDecision decide_congestion_recovery(NativeWebRTCState& state,
                                            GstElement* pipeline,
                                            const SenderTickSample& s) {
  RecoveryDecision d;
  auto held = lock_or_throw(state.congestion_recovery, "decision");
  auto& r = *held;
  const auto now = s.now;

  while (!r.recent_overruns.empty() && now - r.recent_overruns.front() > kOverrunWindow) {
    r.recent_overruns.pop_front();
  }
  const std::size_t overruns = r.recent_overruns.size();
  const bool overrun_recent = r.last_overrun_at && now - *r.last_overrun_at <= kOverrunRecency;
  const bool stall = s.sender_flow_stall;
  const bool drained = s.queue_drained;

  if (!r.active) {
    if (stall || (overrun_recent && overruns >= kTriggerOverruns && !drained)) {
      r.active = true;
      r.waiting_for_queue_drain = true;
      r.pending_resync_keyframe = true;
      r.drain_stable_ticks = 0;
      r.entered_at = now;
      r.escalated_framerate_applied = false;
      r.last_exited_at.reset();
      r.last_status_at.reset();
      d.entry = entry_event(true, stall, r, overruns, s);
    }
  } else if (!r.waiting_for_queue_drain && (stall || (overrun_recent && !drained))) {
    r.waiting_for_queue_drain = true;
    r.pending_resync_keyframe = true;
    r.drain_stable_ticks = 0;
    d.entry = entry_event(false, stall, r, overruns, s);
  }

  if (!r.active) {
    return d;
  }
  const bool reduce = s.configured_fps >= kReductionMinFps && !r.reduced_framerate_applied;
  const bool escalate = r.reduced_framerate_applied && s.configured_fps >= kEscalationMinFps &&
                        !r.escalated_framerate_applied && r.entered_at &&
                        now - *r.entered_at >= kEscalationDelay && overruns >= kEscalationOverruns;
  if (is_webrtc_failed(pipeline)) {
    d.aborted = true;
    d.end_data = {{"reason", "transport_failed"},
                  {"queue_time_ns", s.queue_time_ns},
                  {"queue_buffers", s.queue_buffers},
                  {"waiting_for_queue_drain", r.waiting_for_queue_drain},
                  {"pending_resync_keyframe", r.pending_resync_keyframe}};
    d.restore_needed = r.reduced_framerate_applied || r.escalated_framerate_applied;
    end_episode(r, now);
  } else if (r.waiting_for_queue_drain) {
    if (!drained) {
      r.drain_stable_ticks = 0;
    } else {
      if (r.drain_stable_ticks < std::numeric_limits<std::uint32_t>::max()) {
        ++r.drain_stable_ticks;
      }
      if (r.drain_stable_ticks >= kDrainStableRequired && r.pending_resync_keyframe) {
        r.waiting_for_queue_drain = false;
        r.pending_resync_keyframe = false;
        r.drain_stable_ticks = 0;
        d.resync = true;
      }
    }
  } else {
    const auto& reference = hold_reference(r);
    if (reference && now - *reference >= kHold && drained) {
      d.exited = true;
      d.end_data = {{"reason", "stable_after_recovery"},
                    {"queue_time_ns", s.queue_time_ns},
                    {"queue_buffers", s.queue_buffers},
                    {"hold_ms", kHold.count()},
                    {"hold_reference", hold_reference_name(r)}};
      d.restore_needed = r.reduced_framerate_applied || r.escalated_framerate_applied;
      end_episode(r, now);
    }
  }
  if (!d.aborted && !d.exited) {
    d.reduce = reduce;
    d.escalate = escalate;
  }
  if (!r.last_status_at || now - *r.last_status_at >= kStatusPeriod) {
    d.status = status_event(state, pipeline, r, overruns, overrun_recent, s);
    r.last_status_at = now;
  }
  return d;
}

bool act_on_congestion_recovery(NativeWebRTCState& state,
                                GstElement* pipeline,
                                const SenderTickSample& s,
                                const RecoveryDecision& d) {
  if (d.entry) {
    record(state, *d.entry);
  }
  if (d.status) {
    record(state, *d.status);
  }
  if (d.reduce) {
    lower_framerate(state, pipeline, s.reduced_fps, "congestion_recovery_enter",
                    &CongestionRecoveryState::reduced_framerate_applied, false);
  }
  if (d.escalate) {
    lower_framerate(state, pipeline, s.escalated_fps, "congestion_recovery_escalation",
                    &CongestionRecoveryState::escalated_framerate_applied, true);
  }
  if (d.aborted) {
    if (d.restore_needed) {
      restore_framerate(state, pipeline, s, "congestion_recovery_abort",
                        "Restored capture framerate after congestion recovery aborted");
    }
    push_recent_event(state, "congestion_recovery_aborted",
                      "Aborted sender congestion recovery because WebRTC transport failed",
                      d.end_data);
    return false;
  }
  if (d.resync) {
    resync(state, pipeline, s);
  }
  if (d.exited) {
    exit_actions(state, pipeline, s, d);
  }
  return true;
}

}  // namespace velmora::native_webrtc
