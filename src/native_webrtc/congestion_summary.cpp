// Values are read leniently: a snapshot from an older or partial probe still gives a line.
#include "native_webrtc/congestion_summary.h"

#include <initializer_list>
#include <optional>

#include <fmt/format.h>

namespace velmora::native_webrtc {

namespace {

const json::Value& empty_object() {
  static const json::Value empty = json::Value::object();
  return empty;
}

// The object at the path, or an empty one where any step is missing or not an object.
const json::Value& object_at(const json::Value& root, std::initializer_list<const char*> path) {
  const json::Value* at = &root;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key) || !(*at)[key].is_object()) {
      return empty_object();
    }
    at = &(*at)[key];
  }
  return at->is_object() ? *at : empty_object();
}

const json::Value* member(const json::Value& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> unsigned_of(const json::Value& object, const char* key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_number_integer()) {
    return std::nullopt;
  }
  if (v->is_number_unsigned()) {
    return v->get<std::uint64_t>();
  }
  auto signed_value = v->get<std::int64_t>();
  return signed_value >= 0 ? std::optional<std::uint64_t>(signed_value) : std::nullopt;
}

std::optional<std::int64_t> signed_of(const json::Value& object, const char* key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_number_integer() ||
      (v->is_number_unsigned() &&
       v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return std::nullopt;
  }
  return v->get<std::int64_t>();
}

double number_of(const json::Value& object, const char* key) {
  const auto* v = member(object, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

std::optional<bool> flag_of(const json::Value& object, const char* key) {
  const auto* v = member(object, key);
  return v != nullptr && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<std::string> text_of(const json::Value& object, const char* key) {
  const auto* v = member(object, key);
  return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

template <class T>
std::string or_text(const std::optional<T>& value, const char* absent) {
  return value ? fmt::format("{}", *value) : std::string(absent);
}

}  // namespace

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string joined;
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    joined += (i == 0 ? "" : ",") + reasons[i];
  }
  return joined;
}

std::string assess_sender_congestion(const json::Value& snapshot) {
  const auto& window = object_at(snapshot, {"sender_counters", "window"});
  const auto& delta = object_at(snapshot, {"sender_counters", "delta_since_last_probe"});
  const auto& activity = object_at(snapshot, {"sender_counters", "activity"});
  const auto& queue = object_at(snapshot, {"rtp_output_queue"});
  const auto& stats = object_at(snapshot, {"bitrate_adaptation", "latest_stats"});
  const auto& stats_delta = object_at(snapshot, {"bitrate_adaptation", "latest_stats_delta"});
  const auto& issue = object_at(snapshot, {"receiver_issue_runtime"});
  const auto& evidence =
      object_at(snapshot, {"receiver_issue_runtime", "sender_congestion_evidence"});

  auto gate = flag_of(issue, "sender_backoff_allowed");
  const char* ri_evidence = "none";
  if (flag_of(evidence, "sender_stall_detected") == true) {
    ri_evidence = "sender_stall";
  } else if (flag_of(evidence, "overrun_pressure_detected") == true) {
    ri_evidence = "rtp_overrun";
  }
  return fmt::format(
      "window={}ms preenc_fps={:.1f} encoded_fps={:.1f} preenc_kbps={:.0f} encoded_kbps={:.0f} "
      "rtp_kbps={:.0f} preenc_bytes_delta={} encoded_bytes_delta={} rtp_bytes_delta={} "
      "avg_frame_bytes={:.0f} avg_encoded_bytes={:.0f} avg_rtp_bytes={:.0f} "
      "queue={}buf/{}B/{}ms last_rtp_ms_ago={} stats_bytes_sent_delta={} "
      "stats_packets_sent_delta={} rtt_ms={} nack_delta={} pli_delta={} lost_delta={} "
      "ri_count={} ri_stage={} ri_target_fps={} ri_hold_ms={} ri_backoff_gate={} ri_evidence={}",
      unsigned_of(window, "interval_ms").value_or(0), number_of(window, "preenc_fps"),
      number_of(window, "encoded_fps"), number_of(window, "preenc_kbps"),
      number_of(window, "encoded_kbps"), number_of(window, "rtp_kbps"),
      unsigned_of(delta, "preenc_bytes").value_or(0),
      unsigned_of(delta, "encoded_bytes").value_or(0), unsigned_of(delta, "rtp_bytes").value_or(0),
      number_of(window, "avg_preenc_bytes_per_frame"),
      number_of(window, "avg_encoded_bytes_per_frame"),
      number_of(window, "avg_rtp_bytes_per_buffer"),
      signed_of(queue, "current_level_buffers").value_or(0),
      signed_of(queue, "current_level_bytes").value_or(0),
      unsigned_of(queue, "current_level_time_ms").value_or(0),
      or_text(unsigned_of(activity, "last_rtp_ms_ago"), "never"),
      or_text(unsigned_of(stats_delta, "bytes_sent_delta"), "n/a"),
      or_text(unsigned_of(stats_delta, "packets_sent_delta"), "n/a"),
      or_text(unsigned_of(stats, "round_trip_time_ms"), "n/a"),
      or_text(unsigned_of(stats_delta, "nack_count_delta"), "n/a"),
      or_text(unsigned_of(stats_delta, "pli_count_delta"), "n/a"),
      or_text(signed_of(stats_delta, "packets_lost_delta"), "n/a"),
      unsigned_of(issue, "recent_issue_count").value_or(0),
      text_of(issue, "framerate_stage").value_or("none"),
      or_text(unsigned_of(issue, "active_target_fps"), "none"),
      or_text(unsigned_of(issue, "framerate_restore_hold_remaining_ms"), "0"),
      gate == true ? "open" : "blocked", ri_evidence);
}

std::string format_congestion_summary(const json::Value& snapshot,
                                      const std::vector<std::string>& reasons,
                                      const std::string& severity,
                                      std::uint32_t streak,
                                      bool escalated_by_streak) {
  return "severity=" + severity + " streak=" + std::to_string(streak) +
         " escalated_by_streak=" + (escalated_by_streak ? "true" : "false") +
         " reasons=" + join_reasons(reasons) + " " + assess_sender_congestion(snapshot);
}

}  // namespace velmora::native_webrtc
