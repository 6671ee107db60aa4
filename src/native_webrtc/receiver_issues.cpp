// Receiver-issue reports of a running session. The state's groups are locked one at a time;
// the pipeline is used through the handler's own reference.
#include "native_webrtc/receiver_issues.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "base/await.h"
#include "commands/registry.h"
#include "native_webrtc/adaptation.h"
#include "native_webrtc/bitrate.h"
#include "native_webrtc/flow_probe.h"
#include "native_webrtc/keyframe.h"
#include "native_webrtc/log.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using Answer = std::expected<json::Value, std::string>;

constexpr auto kIssueWindow = std::chrono::seconds(8);
constexpr auto kDownshiftGap = std::chrono::seconds(4);
constexpr auto kFlowFirstWindow = std::chrono::milliseconds(3200);
constexpr std::int64_t kIssueWindowMs = 8000;
constexpr std::int64_t kFlowFirstWindowMs = 3200;
constexpr std::int64_t kHoldMs = 5000;
constexpr std::int64_t kIssueGateMs = 12'000;
constexpr std::size_t kTriggerCount = 2;
constexpr std::uint32_t kReducedFps = 12;
constexpr std::uint32_t kEscalatedFps = 8;
constexpr std::uint32_t kFallbackFps = 12;
constexpr const char* kStalled = "receiver_stalled";

bool probe_flag(const json::Value& probe, const char* key) {
  return probe.is_object() && probe.contains(key) && probe[key].is_boolean() &&
         probe[key].get<bool>();
}

std::string evidence_label(const json::Value& probe) {
  if (probe_flag(probe, "sender_stall_with_queue_pressure")) {
    return "sender_stall_with_queue_pressure";
  }
  if (probe_flag(probe, "sender_stall_with_dry_rtp")) {
    return "sender_stall_with_dry_rtp";
  }
  if (probe_flag(probe, "overrun_pressure_detected")) {
    return "rtp_overrun_pressure";
  }
  return "none";
}

std::optional<std::string> issue_reason(const std::string& issue_type) {
  if (issue_type == kStalled) {
    return "receiver_reported_stall";
  }
  if (issue_type == "ice_restart") {
    return "receiver_ice_restart";
  }
  return std::nullopt;
}

const char* step_name(FramerateStep step) {
  return step == FramerateStep::escalated ? "escalated" : "reduced";
}

// The frame-rate step of a "receiver_stalled" report on a connected session.
json::Value apply_framerate_step(NativeWebRTCState& state,
                                 GstElement* pipeline,
                                 std::size_t count,
                                 const std::string& label) {
  std::uint32_t requested = kFallbackFps;
  if (auto held = state.config.lock(); held && **held) {
    requested = (**held)->framerate;
  }
  const std::uint32_t reduced = std::min(requested, kReducedFps);
  const std::uint32_t escalated = std::min(requested, kEscalatedFps);
  FramerateStep step = FramerateStep::none;
  if (auto held = state.congestion_recovery.lock()) {
    step = choose_receiver_issue_step(requested, count, (*held)->active,
                                      (*held)->receiver_issue_reduced_framerate_applied,
                                      (*held)->receiver_issue_escalated_framerate_applied);
  } else {
    return {{"applied", false}, {"reason", "not_needed_or_sender_recovery_active"}};
  }
  auto log = native_log();
  if (step == FramerateStep::none) {
    std::uint32_t in_force = requested;
    if (auto held = state.congestion_recovery.lock()) {
      if ((*held)->receiver_issue_escalated_framerate_applied) {
        in_force = escalated;
      } else if ((*held)->receiver_issue_reduced_framerate_applied) {
        in_force = reduced;
      }
    }
    log->info("[Native WebRTC][接收端反馈] issue=receiver_stalled count={} evidence={} "
              "当前保持FPS={}，本次未再次降FPS",
              count, label, in_force);
    return {{"applied", false}, {"reason", "not_needed_or_sender_recovery_active"}};
  }
  const std::uint32_t target = step == FramerateStep::escalated ? escalated : reduced;
  const std::uint32_t from = step == FramerateStep::escalated ? reduced : requested;
  auto applied =
      apply_target_framerate(state, pipeline, target, "receiver_issue_temporal_backpressure");
  if (!applied) {
    log->warn("[Native WebRTC][接收端反馈] issue=receiver_stalled count={} evidence={} "
              "降FPS失败 target={}fps stage={} error={}",
              count, label, target, step_name(step), applied.error());
    return {{"applied", false},
            {"stage", step_name(step)},
            {"target_fps", target},
            {"error", applied.error()}};
  }
  if (auto held = state.congestion_recovery.lock()) {
    (*held)->receiver_issue_reduced_framerate_applied = true;
    (*held)->receiver_issue_escalated_framerate_applied = step == FramerateStep::escalated;
  }
  json::Value record{{"applied", true},
                     {"stage", step_name(step)},
                     {"target_fps", target},
                     {"hold_ms", kHoldMs},
                     {"framerate", std::move(*applied)}};
  log->info("[Native WebRTC][接收端反馈] issue=receiver_stalled count={} evidence={} "
            "先降FPS {} -> {} stage={} hold={}ms",
            count, label, from, target, step_name(step), kHoldMs);
  if (step == FramerateStep::escalated) {
    push_recent_event(state, "receiver_issue_framerate_escalated",
                      "Escalated receiver issue fallback to an ultra-low framerate before "
                      "allowing spatial fallback",
                      record);
  } else {
    push_recent_event(state, "receiver_issue_framerate_reduced",
                      "Reduced framerate on receiver issue before considering spatial fallback",
                      record);
  }
  return record;
}

boost::asio::awaitable<Answer> on_pool(boost::asio::thread_pool& pool,
                                       std::function<Answer()> body) {
  Answer answer = co_await base::run_blocking<Answer>(pool, std::move(body));
  co_return answer;
}

}  // namespace

FramerateStep choose_receiver_issue_step(std::uint32_t requested_fps,
                                         std::size_t recent_issue_count,
                                         bool recovery_active,
                                         bool reduced_applied,
                                         bool escalated_applied) {
  if (recovery_active) {
    return FramerateStep::none;
  }
  if (requested_fps >= 13 && !reduced_applied) {
    return FramerateStep::reduced;
  }
  if (reduced_applied && !escalated_applied && recent_issue_count >= kTriggerCount &&
      requested_fps >= 9) {
    return FramerateStep::escalated;
  }
  return FramerateStep::none;
}

Answer notify_native_webrtc_receiver_issue(NativeWebRTCState& state,
                                           const std::string& issue_type,
                                           const std::optional<std::string>& message) {
  {
    auto running = state.running.lock();
    if (!running) {
      return std::unexpected(running.error());
    }
    if (!**running) {
      return std::unexpected(std::string("Native WebRTC is not running"));
    }
  }
  const auto now = state.clock.monotonic_now();
  base::GstPtr<GstElement> pipeline = take_ref(state.pipeline);
  if (!pipeline) {
    return std::unexpected(std::string("Native WebRTC pipeline not found"));
  }

  std::size_t count = 0;
  std::optional<std::int64_t> downshift_ms_ago;
  bool trigger = false;
  {
    auto held = state.bitrate_adaptation.lock();
    if (!held) {
      return std::unexpected(held.error());
    }
    auto& group = **held;
    while (!group.recent_receiver_issues.empty() &&
           group.recent_receiver_issues.front() < now - kIssueWindow) {
      group.recent_receiver_issues.pop_front();
    }
    group.recent_receiver_issues.push_back(now);
    count = group.recent_receiver_issues.size();
    group.last_receiver_issue_at = now;
    group.stable_since.reset();
    if (group.last_downshift_at) {
      downshift_ms_ago = whole_ms_between(*group.last_downshift_at, now);
    }
    const bool gap_passed =
        !group.last_downshift_at || now - *group.last_downshift_at >= kDownshiftGap;
    trigger = gap_passed && (count >= kTriggerCount || issue_type == kStalled);
  }
  const std::optional<std::string> reason = issue_reason(issue_type);

  json::Value evidence = probe_sender_flow(state, pipeline.get());
  const bool actionable = probe_flag(evidence, "actionable");
  const std::string label = evidence_label(evidence);

  json::Value shedding{{"armed", false}};
  if (reason) {
    auto held = state.congestion_recovery.lock();
    if (!held) {
      return std::unexpected(held.error());
    }
    auto& recovery = **held;
    auto deadline = now + kFlowFirstWindow;
    if (!recovery.flow_first_shedding_until || *recovery.flow_first_shedding_until < deadline) {
      recovery.flow_first_shedding_until = deadline;
    }
    recovery.flow_first_shedding_reason = *reason;
    auto left = state.clock.monotonic_now();
    json::Value remaining = nullptr;
    if (*recovery.flow_first_shedding_until > left) {
      remaining = whole_ms_between(left, *recovery.flow_first_shedding_until);
    }
    shedding = {{"armed", true},
                {"window_ms", kFlowFirstWindowMs},
                {"reason", *recovery.flow_first_shedding_reason},
                {"remaining_ms", std::move(remaining)}};
  }
  json::Value answer{
      {"issue_type", issue_type},
      {"message", message ? json::Value(*message) : json::Value(nullptr)},
      {"recent_issue_count", count},
      {"issue_gate_ms", kIssueGateMs},
      {"trigger_window_ms", kIssueWindowMs},
      {"trigger_count", kTriggerCount},
      {"last_downshift_ms_ago", downshift_ms_ago ? json::Value(*downshift_ms_ago) : nullptr},
      {"aggressive_stall_backoff", issue_type == kStalled},
      {"backoff_applied", false},
      {"backoff_suppressed_without_sender_evidence", false},
      {"flow_first_shedding", std::move(shedding)},
      {"sender_congestion_evidence", std::move(evidence)}};

  if (issue_type == kStalled && is_webrtc_connected(pipeline.get())) {
    answer["receiver_issue_framerate"] = apply_framerate_step(state, pipeline.get(), count, label);
  }

  if (trigger) {
    if (is_webrtc_connected(pipeline.get()) && actionable) {
      // A ceiling already at its floor answers a "skipped" record: still counted as applied.
      if (auto backoff =
              apply_tiered_bitrate_backoff(state, pipeline.get(), "receiver_reported_stall")) {
        answer["backoff_applied"] = true;
        answer["backoff"] = std::move(*backoff);
        native_log()->info(
            "[Native WebRTC][接收端反馈] issue={} count={} evidence={} 已放行码率回退", issue_type,
            count, label);
      }
    } else if (!actionable) {
      answer["backoff_suppressed_without_sender_evidence"] = true;
      native_log()->info("[Native WebRTC][接收端反馈] issue={} count={} evidence={} "
                         "本次抑制码率回退",
                         issue_type, count, label);
    }
  }

  if (reason && is_webrtc_connected(pipeline.get())) {
    answer["flow_first_keyframe_request"] = request_encoder_keyframe(
        state, pipeline.get(), "receiver_issue_flow_first", true, true, true);
  }

  emit_native_webrtc_debug(state, "B", "native_webrtc:bitrate_adaptation:receiver_issue",
                           "[DEBUG] native webrtc receiver issue reported by frontend", answer);
  push_recent_event(state, "bitrate_adaptation_receiver_issue_reported",
                    "Frontend reported receiver-side stall signal to block bitrate probing",
                    answer);
  return answer;
}

void register_receiver_issue_command(commands::CommandRegistry& registry,
                                     std::shared_ptr<NativeWebRTCState> state,
                                     boost::asio::thread_pool& blocking) {
  registry.async(
      "notify_native_webrtc_receiver_issue",
      [state, pool = &blocking](std::string issue_type, std::optional<std::string> message) {
        return on_pool(*pool,
                       [state, issue_type = std::move(issue_type), message = std::move(message)] {
                         return notify_native_webrtc_receiver_issue(*state, issue_type, message);
                       });
      });
}

}  // namespace velmora::native_webrtc
