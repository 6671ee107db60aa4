// Counters, snapshots and reports of the sender path, the statistics-text helpers and the
// queue-level reader.
#include "native_webrtc/flow.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <gst/gst.h>

#include "base/gst_ptr.h"
#include "native_webrtc/keyframe.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::uint64_t kDefaultIntervalMs = 2000;

std::uint64_t delta(std::uint64_t current, std::uint64_t previous) {
  return current > previous ? current - previous : 0;
}

double per(std::uint64_t amount, std::uint64_t by) {
  return by == 0 ? 0.0 : static_cast<double>(amount) / static_cast<double>(by);
}

double rate(std::uint64_t amount, double scale, std::uint64_t interval_ms) {
  return static_cast<double>(amount) * scale / static_cast<double>(interval_ms);
}

json::Value age(std::uint64_t now_ms, std::uint64_t last_ms) {
  if (last_ms == 0 || last_ms > now_ms) {
    return nullptr;
  }
  return now_ms - last_ms;
}

struct Six {
  std::uint64_t preenc_frames, preenc_bytes, encoded_frames, encoded_bytes, rtp_buffers, rtp_bytes;

  json::Value to_json() const {
    return {{"preenc_frames", preenc_frames},   {"preenc_bytes", preenc_bytes},
            {"encoded_frames", encoded_frames}, {"encoded_bytes", encoded_bytes},
            {"rtp_buffers", rtp_buffers},       {"rtp_bytes", rtp_bytes}};
  }
};

Six totals_of(const SenderFlowSnapshot& s) {
  return {s.preenc_frames, s.preenc_bytes, s.encoded_frames,
          s.encoded_bytes, s.rtp_buffers,  s.rtp_bytes};
}

const json::Value& object_member(const json::Value& value, const char* key) {
  static const json::Value empty = json::Value::object();
  if (!value.is_object()) {
    return empty;
  }
  auto found = value.find(key);
  return found != value.end() && found->is_object() ? *found : empty;
}

std::optional<std::uint64_t> unsigned_of(const json::Value& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? std::nullopt : count_of(*found);
}

double double_of(const json::Value& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string age_text(const json::Value& activity, const char* key) {
  auto value = unsigned_of(activity, key);
  return value ? std::to_string(*value) : "never";
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

json::Value optional_json(const std::optional<std::int64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

std::optional<std::uint64_t> count_of(const json::Value& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  // A value built from a signed type but not negative is still a count.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

FlowLabel flow_label(std::string_view label) {
  if (label == "preenc") {
    return FlowLabel::preenc;
  }
  if (label == "encoded") {
    return FlowLabel::encoded;
  }
  if (label == "rtp") {
    return FlowLabel::rtp;
  }
  return FlowLabel::other;
}

void count_flow_buffer(SenderFlowCounters& c,
                       FlowLabel label,
                       std::uint64_t bytes,
                       std::uint64_t now_unix_ms) {
  constexpr auto kOrder = std::memory_order_relaxed;
  switch (label) {
  case FlowLabel::preenc:
    c.preenc_frames.fetch_add(1, kOrder);
    c.preenc_bytes.fetch_add(bytes, kOrder);
    c.last_preenc_at_ms.store(now_unix_ms, kOrder);
    break;
  case FlowLabel::encoded:
    c.encoded_frames.fetch_add(1, kOrder);
    c.encoded_bytes.fetch_add(bytes, kOrder);
    c.last_encoded_at_ms.store(now_unix_ms, kOrder);
    break;
  case FlowLabel::rtp:
    c.rtp_buffers.fetch_add(1, kOrder);
    c.rtp_bytes.fetch_add(bytes, kOrder);
    c.last_rtp_at_ms.store(now_unix_ms, kOrder);
    break;
  case FlowLabel::other:
    break;
  }
}

SenderFlowSnapshot take_sender_flow_snapshot(const SenderFlowCounters& c,
                                             const SenderClock& clock) {
  SenderFlowSnapshot s;
  s.preenc_frames = c.preenc_frames.load();
  s.preenc_bytes = c.preenc_bytes.load();
  s.encoded_frames = c.encoded_frames.load();
  s.encoded_bytes = c.encoded_bytes.load();
  s.rtp_buffers = c.rtp_buffers.load();
  s.rtp_bytes = c.rtp_bytes.load();
  s.last_preenc_at_ms = c.last_preenc_at_ms.load();
  s.last_encoded_at_ms = c.last_encoded_at_ms.load();
  s.last_rtp_at_ms = c.last_rtp_at_ms.load();
  s.captured_at_ms = clock.unix_ms();
  return s;
}

json::Value build_sender_counters(const SenderFlowSnapshot& current,
                                  const std::optional<SenderFlowSnapshot>& previous,
                                  const SenderClock& clock) {
  const std::uint64_t now_ms = clock.unix_ms();
  const SenderFlowSnapshot before = previous.value_or(SenderFlowSnapshot{});
  std::uint64_t interval_ms = kDefaultIntervalMs;
  if (previous && before.captured_at_ms != 0 && current.captured_at_ms > before.captured_at_ms) {
    interval_ms = current.captured_at_ms - before.captured_at_ms;
  }
  const Six now = totals_of(current);
  const Six was = totals_of(before);
  const Six d{
      delta(now.preenc_frames, was.preenc_frames),   delta(now.preenc_bytes, was.preenc_bytes),
      delta(now.encoded_frames, was.encoded_frames), delta(now.encoded_bytes, was.encoded_bytes),
      delta(now.rtp_buffers, was.rtp_buffers),       delta(now.rtp_bytes, was.rtp_bytes)};

  json::Value window{
      {"interval_ms", interval_ms},
      {"preenc_fps", rate(d.preenc_frames, 1000.0, interval_ms)},
      {"encoded_fps", rate(d.encoded_frames, 1000.0, interval_ms)},
      {"preenc_kbps", rate(d.preenc_bytes, 8.0, interval_ms)},
      {"encoded_kbps", rate(d.encoded_bytes, 8.0, interval_ms)},
      {"rtp_kbps", rate(d.rtp_bytes, 8.0, interval_ms)},
      {"rtp_buffers_per_sec", rate(d.rtp_buffers, 1000.0, interval_ms)},
      {"avg_preenc_bytes_per_frame", per(d.preenc_bytes, d.preenc_frames)},
      {"avg_encoded_bytes_per_frame", per(d.encoded_bytes, d.encoded_frames)},
      {"avg_rtp_bytes_per_buffer", per(d.rtp_bytes, d.rtp_buffers)},
      {"rtp_buffers_per_frame", per(d.rtp_buffers, d.preenc_frames)},
  };
  json::Value activity{
      {"preenc_active", now.preenc_frames > was.preenc_frames},
      {"encoded_active", now.encoded_frames > was.encoded_frames},
      {"rtp_active", now.rtp_buffers > was.rtp_buffers},
      {"last_preenc_ms_ago", age(now_ms, current.last_preenc_at_ms)},
      {"last_encoded_ms_ago", age(now_ms, current.last_encoded_at_ms)},
      {"last_rtp_ms_ago", age(now_ms, current.last_rtp_at_ms)},
  };
  return {{"totals", now.to_json()},
          {"delta_since_last_probe", d.to_json()},
          {"window", std::move(window)},
          {"activity", std::move(activity)}};
}

std::string format_sender_counters_line(const json::Value& report) {
  const json::Value& totals = object_member(report, "totals");
  const json::Value& deltas = object_member(report, "delta_since_last_probe");
  const json::Value& window = object_member(report, "window");
  const json::Value& activity = object_member(report, "activity");
  auto count = [](const json::Value& object, const char* key) {
    return unsigned_of(object, key).value_or(0);
  };
  auto pair = [&](const char* key) {
    return fmt::format("{} (+{}", count(totals, key), count(deltas, key));
  };
  return fmt::format(
      "window={}ms preenc_frames={}) encoded_frames={}) preenc_bytes={}) encoded_bytes={}) "
      "rtp_buffers={}) rtp_bytes={}) preenc_fps={:.1f} encoded_fps={:.1f} preenc_kbps={:.0f} "
      "encoded_kbps={:.0f} rtp_kbps={:.0f} rtp_buf_per_s={:.1f} avg_frame_bytes={:.0f} "
      "avg_encoded_bytes={:.0f} avg_rtp_bytes={:.0f} last_preenc_ms_ago={} "
      "last_encoded_ms_ago={} last_rtp_ms_ago={}",
      count(window, "interval_ms"), pair("preenc_frames"), pair("encoded_frames"),
      pair("preenc_bytes"), pair("encoded_bytes"), pair("rtp_buffers"), pair("rtp_bytes"),
      double_of(window, "preenc_fps"), double_of(window, "encoded_fps"),
      double_of(window, "preenc_kbps"), double_of(window, "encoded_kbps"),
      double_of(window, "rtp_kbps"), double_of(window, "rtp_buffers_per_sec"),
      double_of(window, "avg_preenc_bytes_per_frame"),
      double_of(window, "avg_encoded_bytes_per_frame"),
      double_of(window, "avg_rtp_bytes_per_buffer"), age_text(activity, "last_preenc_ms_ago"),
      age_text(activity, "last_encoded_ms_ago"), age_text(activity, "last_rtp_ms_ago"));
}

std::optional<std::string> extract_stats_field(std::string_view stats, std::string_view name) {
  std::string key(name);
  key += ':';
  auto at = stats.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t i = at + key.size();
  // "name: (guint64) 12": the type name may hold digits, so the value starts past it.
  std::size_t j = i;
  while (j < stats.size() && stats[j] == ' ') {
    ++j;
  }
  if (j < stats.size() && stats[j] == '(') {
    if (auto close = stats.find(')', j); close != std::string_view::npos) {
      i = close + 1;
    }
  }
  auto numeric = [](char c, bool inside) {
    return (c >= '0' && c <= '9') || c == '-' || (inside && c == '.');
  };
  while (i < stats.size() && !numeric(stats[i], false)) {
    ++i;
  }
  if (i == stats.size()) {
    return std::nullopt;
  }
  std::size_t end = i;
  while (end < stats.size() && numeric(stats[end], true)) {
    ++end;
  }
  return std::string(stats.substr(i, end - i));
}

std::optional<std::uint64_t> extract_stats_i64(std::string_view stats, std::string_view name) {
  auto field = extract_stats_field(stats, name);
  if (!field) {
    return std::nullopt;
  }
  std::string_view digits = *field;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> excerpt_around_match(std::string_view text, std::string_view needle) {
  auto at = text.find(needle);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t start = at < 80 ? 0 : at - 80;
  std::size_t end = std::min(text.size(), at + needle.size() + 220);
  while (start < at && is_continuation(static_cast<unsigned char>(text[start]))) {
    ++start;
  }
  while (end > at + needle.size() && end < text.size() &&
         is_continuation(static_cast<unsigned char>(text[end]))) {
    --end;
  }
  std::string out(text.substr(start, end - start));
  std::ranges::replace(out, '\n', ' ');
  return out;
}

json::Value read_queue_levels(GstElement* bin, std::string_view name) {
  std::string element_name(name);
  base::GstPtr<GstElement> queue(gst_bin_get_by_name(GST_BIN(bin), element_name.c_str()));
  if (!queue) {
    return nullptr;
  }
  auto* object = G_OBJECT(queue.get());
  auto time = read_numeric_property(object, "current-level-time");
  json::Value time_ms = nullptr;
  if (time && *time >= 0) {
    time_ms = *time / 1'000'000;
  }
  return {
      {"name", element_name},
      {"current_level_buffers",
       optional_json(read_numeric_property(object, "current-level-buffers"))},
      {"current_level_bytes", optional_json(read_numeric_property(object, "current-level-bytes"))},
      {"current_level_time", optional_json(time)},
      {"current_level_time_ms", std::move(time_ms)}};
}

}  // namespace velmora::native_webrtc
