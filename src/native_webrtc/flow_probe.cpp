// Stall and overrun evidence of the sender path, against the runtime probe's last snapshot.
#include "native_webrtc/flow_probe.h"

#include <cmath>
#include <utility>

#include "native_webrtc/flow.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::int64_t kDrainedTimeNs = 1'000'000;
constexpr std::int64_t kDrainedBytes = 22'400;
constexpr std::int64_t kDrainedBuffers = 16;
constexpr std::int64_t kSmallQueueBuffers = 3;
constexpr std::int64_t kSmallQueueDrainedBytes = 5'600;
constexpr std::uint64_t kRtpSilenceMs = 1500;
constexpr std::int64_t kPressureTimeNs = 20'000'000;
constexpr std::int64_t kPressureBuffers = 8;
constexpr double kEncoderOutputKbps = 900.0;
constexpr double kDryRtpKbps = 1.0;
constexpr std::size_t kOverrunBurst = 3;
constexpr auto kRecentOverrun = std::chrono::milliseconds(2500);

const json::Value* find_in(const json::Value& report, const char* group, const char* key) {
  if (!report.is_object()) {
    return nullptr;
  }
  auto outer = report.find(group);
  if (outer == report.end() || !outer->is_object()) {
    return nullptr;
  }
  auto inner = outer->find(key);
  return inner == outer->end() ? nullptr : &*inner;
}

// A non-negative integer member, or none.
std::optional<std::uint64_t>
count_in(const json::Value& report, const char* group, const char* key) {
  const json::Value* v = find_in(report, group, key);
  return v == nullptr ? std::nullopt : count_of(*v);
}

bool flag_in(const json::Value& report, const char* group, const char* key) {
  const json::Value* v = find_in(report, group, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

double rate_in(const json::Value& report, const char* key) {
  const json::Value* v = find_in(report, "window", key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

json::Value finite_or_null(double value) {
  return std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
}

std::int64_t level_of(const json::Value& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

bool is_queue_drained(const QueueLevels& q) {
  if (q.buffers >= kSmallQueueBuffers) {
    return q.time_ns <= kDrainedTimeNs && q.buffers <= kDrainedBuffers && q.bytes <= kDrainedBytes;
  }
  return q.bytes <= kSmallQueueDrainedBytes ||
         (q.time_ns <= kDrainedTimeNs && q.bytes <= kDrainedBytes);
}

json::Value
assess_sender_flow(const QueueLevels& queue, json::Value sender, const OverrunEvidence& overruns) {
  const bool drained = is_queue_drained(queue);
  const auto preenc_delta = count_in(sender, "delta_since_last_probe", "preenc_frames");
  const auto encoded_delta = count_in(sender, "delta_since_last_probe", "encoded_frames");
  const auto rtp_delta = count_in(sender, "delta_since_last_probe", "rtp_buffers");
  const auto last_rtp_ms_ago = count_in(sender, "activity", "last_rtp_ms_ago");
  const bool preenc_advanced = preenc_delta.value_or(0) != 0;
  const bool encoded_advanced = encoded_delta.value_or(0) != 0;
  const bool rtp_delta_zero = rtp_delta.value_or(0) == 0;
  const bool encoded_active = flag_in(sender, "activity", "encoded_active");
  const bool rtp_inactive = !flag_in(sender, "activity", "rtp_active");
  const bool rtp_silent = last_rtp_ms_ago && *last_rtp_ms_ago >= kRtpSilenceMs;
  const double encoded_kbps = rate_in(sender, "encoded_kbps");
  const double rtp_kbps = rate_in(sender, "rtp_kbps");

  const bool with_queue_pressure =
      preenc_advanced && rtp_delta_zero && rtp_silent &&
      (queue.time_ns >= kPressureTimeNs || queue.buffers >= kPressureBuffers);
  const bool with_dry_rtp = preenc_advanced && encoded_advanced && encoded_active &&
                            rtp_delta_zero && rtp_inactive && rtp_silent && drained &&
                            encoded_kbps >= kEncoderOutputKbps && rtp_kbps <= kDryRtpKbps;
  const bool stall = with_queue_pressure || with_dry_rtp;
  const bool recent_overrun = overruns.since_last && *overruns.since_last <= kRecentOverrun;
  const bool overrun_pressure =
      overruns.recent_count >= kOverrunBurst && recent_overrun && !drained;

  json::Value last_overrun_ms_ago = nullptr;
  if (overruns.since_last) {
    last_overrun_ms_ago =
        std::chrono::duration_cast<std::chrono::milliseconds>(*overruns.since_last).count();
  }
  return {
      {"available", true},
      {"actionable", stall || overrun_pressure},
      {"sender_stall_detected", stall},
      {"sender_stall_with_queue_pressure", with_queue_pressure},
      {"sender_stall_with_dry_rtp", with_dry_rtp},
      {"overrun_pressure_detected", overrun_pressure},
      {"queue",
       {{"time_ns", queue.time_ns},
        {"buffers", queue.buffers},
        {"bytes", queue.bytes},
        {"is_drained", drained}}},
      {"window",
       {{"encoded_kbps", finite_or_null(encoded_kbps)}, {"rtp_kbps", finite_or_null(rtp_kbps)}}},
      {"recent_overrun_count", overruns.recent_count},
      {"last_overrun_ms_ago", std::move(last_overrun_ms_ago)},
      {"sender", std::move(sender)},
  };
}

// A poisoned recovery lock counts as no overrun recorded.
OverrunEvidence read_overrun_evidence(NativeWebRTCState& state, Monotonic now) {
  auto recovery = state.congestion_recovery.lock();
  if (!recovery) {
    return {};
  }
  const auto& held = **recovery;
  OverrunEvidence evidence;
  evidence.recent_count = held.recent_overruns.size();
  if (const auto& last = held.last_overrun_at) {
    evidence.since_last = now - *last;
  }
  return evidence;
}

json::Value probe_sender_flow(NativeWebRTCState& state, GstElement* pipeline) {
  json::Value levels =
      pipeline != nullptr ? read_queue_levels(pipeline, "rtp_output_queue") : json::Value(nullptr);
  if (levels.is_null()) {
    return {{"available", false}, {"actionable", false}, {"reason", "rtp_output_queue_missing"}};
  }
  const QueueLevels queue{level_of(levels, "current_level_time"),
                          level_of(levels, "current_level_buffers"),
                          level_of(levels, "current_level_bytes")};
  const SenderFlowSnapshot current =
      take_sender_flow_snapshot(*state.sender_flow_counters, state.clock);
  std::optional<SenderFlowSnapshot> previous;
  if (auto held = state.last_sender_flow_snapshot.lock()) {
    previous = **held;
  }
  json::Value sender = build_sender_counters(current, previous, state.clock);
  const OverrunEvidence overruns = read_overrun_evidence(state, state.clock.monotonic_now());
  return assess_sender_flow(queue, std::move(sender), overruns);
}

}  // namespace velmora::native_webrtc
