// One probe per tick, in a fixed order; every callee records its own failures, so a probe
// never fails as a whole.
#include "native_webrtc/runtime_probe.h"

#include <limits>
#include <string_view>

#include "native_webrtc/adaptation.h"
#include "native_webrtc/congestion_summary.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/flow_shedding.h"
#include "native_webrtc/log.h"
#include "native_webrtc/monitor.h"
#include "native_webrtc/path_snapshot.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"
#include "native_webrtc/stats.h"

namespace velmora::native_webrtc {

namespace {

// Saturates instead of wrapping.
void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) {
    ++counter;
  }
}

// The member at `path`, or null when any step is missing or not an object.
const json::Value* member_at(const json::Value& record,
                             std::initializer_list<std::string_view> path) {
  const json::Value* at = &record;
  for (std::string_view key : path) {
    if (!at->is_object()) {
      return nullptr;
    }
    auto found = at->find(key);
    if (found == at->end()) {
      return nullptr;
    }
    at = &*found;
  }
  return at;
}

std::optional<double> number_at(const json::Value& record,
                                std::initializer_list<std::string_view> path) {
  const json::Value* v = member_at(record, path);
  if (v == nullptr || !v->is_number()) {
    return std::nullopt;
  }
  return v->get<double>();
}

// A non-negative JSON integer.
std::optional<std::uint64_t> count_at(const json::Value& record,
                                      std::initializer_list<std::string_view> path) {
  const json::Value* v = member_at(record, path);
  return v != nullptr ? count_of(*v) : std::nullopt;
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> level_at(const json::Value& record,
                                     std::initializer_list<std::string_view> path) {
  const json::Value* v = member_at(record, path);
  if (v == nullptr || !v->is_number_integer()) {
    return std::nullopt;
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::optional<std::int64_t>(static_cast<std::int64_t>(u))
               : std::nullopt;
  }
  return v->get<std::int64_t>();
}

bool recovery_active(const json::Value& record) {
  const json::Value* v = member_at(record, {"congestion_recovery", "active"});
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// What the grading reads of the sender runtime record.
struct PathFigures {
  double encoded_kbps = 0;
  double rtp_kbps = 0;
  std::optional<double> avg_encoded_bytes;
  std::optional<std::uint64_t> last_rtp_ms_ago;
  std::optional<std::int64_t> queue_bytes;
  std::optional<std::int64_t> queue_buffers;
  std::optional<std::uint64_t> queue_time_ms;
  bool recovery_active = false;
};

PathFigures read_figures(const json::Value& record) {
  PathFigures f;
  f.encoded_kbps = number_at(record, {"sender_counters", "window", "encoded_kbps"}).value_or(0);
  f.rtp_kbps = number_at(record, {"sender_counters", "window", "rtp_kbps"}).value_or(0);
  f.avg_encoded_bytes =
      number_at(record, {"sender_counters", "window", "avg_encoded_bytes_per_frame"});
  f.last_rtp_ms_ago = count_at(record, {"sender_counters", "activity", "last_rtp_ms_ago"});
  f.queue_bytes = level_at(record, {"rtp_output_queue", "current_level_bytes"});
  f.queue_buffers = level_at(record, {"rtp_output_queue", "current_level_buffers"});
  f.queue_time_ms = count_at(record, {"rtp_output_queue", "current_level_time_ms"});
  f.recovery_active = recovery_active(record);
  return f;
}

template <class T, class U>
bool at_least(const std::optional<T>& value, U bound) {
  return value && *value >= bound;
}

std::string compact_or_null(const json::Value* member) {
  return member != nullptr ? json::write_compact(*member) : std::string("null");
}

bool log_enabled(spdlog::level::level_enum level) {
  return native_log()->should_log(level);
}

}  // namespace

std::vector<std::string> collect_sender_path_reasons(const json::Value& sender_runtime) {
  const PathFigures f = read_figures(sender_runtime);
  std::vector<std::string> reasons;
  if (at_least(f.queue_bytes, 32768) || at_least(f.queue_buffers, 32) ||
      at_least(f.queue_time_ms, 120U)) {
    reasons.emplace_back("rtp_queue_backlog");
  }
  if (f.encoded_kbps >= 600 && f.encoded_kbps - f.rtp_kbps >= 600 &&
      (f.rtp_kbps <= 1 || f.encoded_kbps / f.rtp_kbps >= 1.8)) {
    reasons.emplace_back("encoded_rtp_gap");
  }
  if (at_least(f.last_rtp_ms_ago, 120U)) {
    reasons.emplace_back("rtp_stall");
  }
  if (at_least(f.avg_encoded_bytes, 49152)) {
    reasons.emplace_back("large_encoded_frames");
  }
  if (f.recovery_active) {
    reasons.emplace_back("recovery_active");
  }
  return reasons;
}

std::string classify_sender_path_severity(const json::Value& sender_runtime,
                                          const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) {
    if (reason == "encoded_rtp_gap" || reason == "recovery_active") {
      return "critical";
    }
  }
  const PathFigures f = read_figures(sender_runtime);
  if (at_least(f.queue_time_ms, 360U) || at_least(f.queue_buffers, 96) ||
      at_least(f.queue_bytes, 98304) || at_least(f.avg_encoded_bytes, 98304) ||
      at_least(f.last_rtp_ms_ago, 300U) || f.recovery_active) {
    return "critical";
  }
  return "warning";
}

std::string sender_path_signature(const std::string& severity,
                                  const std::string& joined_reasons,
                                  const json::Value& sender_runtime) {
  return severity + "|" + joined_reasons + "|" +
         compact_or_null(member_at(sender_runtime, {"rtp_output_queue"})) + "|" +
         compact_or_null(member_at(sender_runtime, {"sender_counters", "activity"}));
}

void handle_sender_path_anomaly(NativeWebRTCState& state,
                                RuntimeProbeTaskState& task,
                                GstElement* pipeline,
                                const json::Value& sender_runtime) {
  const std::vector<std::string> reasons = collect_sender_path_reasons(sender_runtime);
  if (reasons.empty()) {
    task.last_reasons_text.reset();
    task.last_anomaly_signature.reset();
    task.anomaly_streak = 0;
    return;
  }
  const std::string joined = join_reasons(reasons);
  if (task.last_reasons_text != joined) {
    task.anomaly_streak = 1;
    task.last_reasons_text = joined;
  } else {
    bump(task.anomaly_streak);
  }
  std::string severity = classify_sender_path_severity(sender_runtime, reasons);
  const bool escalated = severity == "warning" && task.anomaly_streak >= 2;
  if (escalated) {
    severity = "critical";
  }
  const std::string signature = sender_path_signature(severity, joined, sender_runtime);
  if (task.tick_count == 0 || task.last_anomaly_signature != signature) {
    const std::string summary = format_congestion_summary(sender_runtime, reasons, severity,
                                                          task.anomaly_streak, escalated);
    if (log_enabled(spdlog::level::warn)) {
      native_log()->warn("{}{}",
                         severity == "critical" ? "[Native WebRTC][SenderPathCritical] "
                                                : "[Native WebRTC][SenderPathWarning] ",
                         summary);
    }
    push_recent_event(state, "sender_path_" + severity,
                      "Native WebRTC sender path anomaly detected",
                      {{"severity", severity},
                       {"streak", task.anomaly_streak},
                       {"escalated_by_streak", escalated},
                       {"reasons", reasons},
                       {"sender_runtime", sender_runtime}});
    task.last_anomaly_signature = signature;
  }
  if (severity == "critical" && pipeline != nullptr) {
    apply_sender_path_auto_recovery(state, pipeline, sender_runtime, reasons, task.anomaly_streak,
                                    escalated);
  }
}

void detect_sender_flow_change(NativeWebRTCState& state,
                               RuntimeProbeTaskState& task,
                               const json::Value& sender_runtime) {
  const std::string text = json::write_compact(sender_runtime);
  const json::Value* counters = member_at(sender_runtime, {"sender_counters"});
  auto counters_line = [counters] {
    return format_sender_counters_line(counters != nullptr ? *counters : json::Value(nullptr));
  };
  if (task.tick_count == 0 || task.last_sender_flow_text != text) {
    if (log_enabled(spdlog::level::info)) {
      native_log()->info("[Native WebRTC][SenderFlow] {}", counters_line());
    }
    push_recent_event(state, "sender_flow_probe", "Native WebRTC sender flow probe",
                      sender_runtime);
    task.last_sender_flow_text = text;
    task.unchanged_flow_count = 0;
    return;
  }
  bump(task.unchanged_flow_count);
  if (task.unchanged_flow_count == 3) {
    if (log_enabled(spdlog::level::warn)) {
      native_log()->warn("[Native WebRTC][SenderFlowStable] {}", counters_line());
    }
    push_recent_event(state, "sender_flow_stable",
                      "Native WebRTC sender flow unchanged for multiple probes", sender_runtime);
  }
}

ProbeStep run_runtime_probe(NativeWebRTCState& state,
                            RuntimeProbeTaskState& task,
                            const std::string& session_id,
                            bool sender_verbose_logs_enabled) {
  if (!session_is_current(state, session_id)) {
    return ProbeStep::ended;
  }
  base::GstPtr<GstElement> pipeline = take_ref(state.pipeline);
  base::GstPtr<GstElement> webrtcbin = take_ref(state.webrtcbin);
  if (!webrtcbin) {
    return ProbeStep::skipped;
  }
  const SenderFlowSnapshot sample =
      take_sender_flow_snapshot(*state.sender_flow_counters, state.clock);
  if (pipeline) {
    run_native_webrtc_monitor(state, pipeline.get(), sample, task.previous_sample);
    restore_framerate_after_receiver_issue(state, pipeline.get());
  }

  json::Value runtime =
      log_pipeline_states(state, pipeline.get(), webrtcbin.get(), sender_verbose_logs_enabled,
                          sample, task.previous_sample);
  const std::string runtime_text = json::write_compact(runtime);
  if (task.tick_count == 0 || task.last_runtime_text != runtime_text) {
    push_recent_event(state, "runtime_probe", "Native WebRTC runtime probe", runtime);
    task.last_runtime_text = runtime_text;
  }

  const json::Value* found = member_at(runtime, {"sender_runtime"});
  const json::Value sender_runtime = found != nullptr ? *found : json::Value(nullptr);
  const bool stats_tick = task.tick_count % kStatsIntervalTicks == 0;
  if (stats_tick) {
    if (log_enabled(spdlog::level::info)) {
      native_log()->info("[Native WebRTC][SenderPath] {}",
                         assess_sender_congestion(sender_runtime));
    }
    push_recent_event(state, "sender_path_periodic", "Native WebRTC sender path periodic telemetry",
                      sender_runtime);
  }

  if (pipeline) {
    apply_sender_backlog_pre_backoff(state, pipeline.get(), sender_runtime);
  }
  handle_sender_path_anomaly(state, task, pipeline.get(), sender_runtime);
  if (sender_verbose_logs_enabled) {
    detect_sender_flow_change(state, task, sender_runtime);
  }

  if (auto stored = state.last_sender_flow_snapshot.lock()) {
    **stored = sample;
  }
  task.previous_sample = sample;
  if (stats_tick) {
    request_webrtc_stats(state, webrtcbin.get());
  }
  bump(task.tick_count);
  return ProbeStep::probed;
}

boost::asio::awaitable<void> run_runtime_probe_task(NativeWebRTCState& state,
                                                    std::string session_id,
                                                    bool sender_verbose_logs_enabled) {
  RuntimeProbeTaskState task;
  // Due times follow from the start, so a late probe lets the missed ones run back to back.
  Monotonic due = state.clock.monotonic_now();
  for (;;) {
    co_await wait_on_state_clock(state, due);
    if (run_runtime_probe(state, task, session_id, sender_verbose_logs_enabled) ==
        ProbeStep::ended) {
      co_return;
    }
    due += kRuntimeProbeInterval;
  }
}

}  // namespace velmora::native_webrtc
