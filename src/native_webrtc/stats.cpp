// The statistics reply: rendering, the counters read from the text, their deltas and the
// events that keep every outcome for the debug snapshot.
#include "native_webrtc/stats.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "base/gobject_ptr.h"
#include "base/gst_ptr.h"
#include "native_webrtc/flow.h"
#include "native_webrtc/session_record.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

constexpr std::size_t kRawExcerptBytes = 1800;

void append_value(std::string& out, const GValue* value);

void append_structure(std::string& out, const GstStructure* structure) {
  out += gst_structure_get_name(structure);
  const int n = gst_structure_n_fields(structure);
  if (n == 0) {
    return;
  }
  out += " { ";
  for (int i = 0; i < n; ++i) {
    const char* name = gst_structure_nth_field_name(structure, static_cast<guint>(i));
    if (i > 0) {
      out += ", ";
    }
    out += name;
    out += ": ";
    append_value(out, gst_structure_get_value(structure, name));
  }
  out += " }";
}

void append_elements(std::string& out,
                     const char* word,
                     const GValue* value,
                     guint (*size)(const GValue*),
                     const GValue* (*at)(const GValue*, guint)) {
  out += word;
  out += "([";
  const guint n = size(value);
  for (guint i = 0; i < n; ++i) {
    if (i > 0) {
      out += ", ";
    }
    append_value(out, at(value, i));
  }
  out += "])";
}

void append_value(std::string& out, const GValue* value) {
  const GType type = G_VALUE_TYPE(value);
  if (type == GST_TYPE_STRUCTURE) {
    out += "Structure(";
    if (const GstStructure* inner = gst_value_get_structure(value); inner != nullptr) {
      append_structure(out, inner);
    }
    out += ")";
    return;
  }
  if (type == GST_TYPE_ARRAY) {
    append_elements(out, "Array", value, gst_value_array_get_size, gst_value_array_get_value);
    return;
  }
  if (type == GST_TYPE_LIST) {
    append_elements(out, "List", value, gst_value_list_get_size, gst_value_list_get_value);
    return;
  }
  out += "(";
  out += g_type_name(type);
  out += ") ";
  base::GCharPtr contents(g_strdup_value_contents(value));
  if (contents) {
    out += contents.get();
  }
}

// Seconds as whole milliseconds, halves away from zero, clamped to the unsigned range.
std::optional<std::uint64_t> seconds_to_ms(std::optional<std::string> text) {
  if (!text) {
    return std::nullopt;
  }
  double seconds = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
  if (ec != std::errc() || ptr != end || !std::isfinite(seconds)) {
    return std::nullopt;
  }
  const double ms = std::round(seconds * 1000.0);
  if (ms <= 0) {
    return 0;
  }
  if (ms >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(ms);
}

std::optional<std::int64_t> parse_signed(std::optional<std::string> text) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
    return std::nullopt;
  }
  std::string normal = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const char* end = normal.data() + normal.size();
  auto [ptr, ec] = std::from_chars(normal.data(), end, value);
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

template <class T>
std::optional<T> grown(const std::optional<T>& stored, const std::optional<T>& next) {
  if (!next) {
    return std::nullopt;
  }
  if (!stored) {
    if constexpr (std::is_signed_v<T>) {
      return *next < 0 ? T{0} : *next;
    } else {
      return *next;
    }
  }
  return *next > *stored ? *next - *stored : T{0};
}

template <class T>
json::Value optional_number(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value summary_of(std::string_view text,
                       const RtpStatsSample& sample,
                       const std::optional<RtpStatsDelta>& delta) {
  auto has = [text](std::string_view needle) {
    return text.find(needle) != std::string::npos;
  };
  json::Value summary = json::Value::object();
  summary["contains_candidate_pair"] = has("candidate-pair");
  summary["contains_outbound_rtp"] = has("outbound-rtp");
  summary["contains_remote_inbound_rtp"] = has("remote-inbound-rtp");
  summary["contains_packets_sent"] = has("packets-sent");
  summary["contains_packets_lost"] = has("packets-lost");
  summary["contains_bytes_sent"] = has("bytes-sent");
  // "round-trip-time" also finds "current-round-trip-time".
  summary["contains_round_trip_time"] = has("round-trip-time");
  summary["contains_nack_count"] = has("nack-count");
  summary["contains_pli_count"] = has("pli-count");
  summary["candidate_pair_excerpt"] = optional_text(excerpt_around_match(text, "candidate-pair"));
  summary["outbound_rtp_excerpt"] = optional_text(excerpt_around_match(text, "outbound-rtp"));
  summary["remote_inbound_excerpt"] =
      optional_text(excerpt_around_match(text, "remote-inbound-rtp"));
  summary["parsed"] = {
      {"round_trip_time_ms", optional_number(sample.round_trip_time_ms)},
      {"packets_lost", optional_number(sample.packets_lost)},
      {"packets_sent", optional_number(sample.packets_sent)},
      {"bytes_sent", optional_number(sample.bytes_sent)},
      {"nack_count", optional_number(sample.nack_count)},
      {"pli_count", optional_number(sample.pli_count)},
  };
  if (delta) {
    summary["parsed_delta"] = {
        {"packets_lost_delta", optional_number(delta->packets_lost_delta)},
        {"packets_sent_delta", optional_number(delta->packets_sent_delta)},
        {"bytes_sent_delta", optional_number(delta->bytes_sent_delta)},
        {"nack_count_delta", optional_number(delta->nack_count_delta)},
        {"pli_count_delta", optional_number(delta->pli_count_delta)},
    };
  } else {
    summary["parsed_delta"] = nullptr;
  }
  return summary;
}

// Whole when it is at most 1800 bytes; else its first 1800 characters and the mark.
std::string raw_excerpt(std::string_view text) {
  if (text.size() <= kRawExcerptBytes) {
    return std::string(text);
  }
  std::size_t cut = 0;
  for (std::size_t characters = 0; cut < text.size(); ++cut) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0U) != 0x80U &&
        characters++ == kRawExcerptBytes) {
      break;
    }
  }
  return std::string(text.substr(0, cut)) + "...(truncated)";
}

void record_reply(NativeWebRTCState& state, const std::string& text) {
  RtpStatsSample sample = parse_rtp_stats(text);
  std::optional<RtpStatsDelta> delta;
  {
    auto group = state.bitrate_adaptation.lock();
    if (group) {
      if ((*group)->latest_stats) {
        delta = rtp_stats_delta(*(*group)->latest_stats, sample);
        (*group)->latest_stats_delta = delta;
      }
      (*group)->latest_stats = sample;
    }
  }
  push_recent_event(
      state, "runtime_stats_sample", "Native WebRTC stats sampled",
      {{"summary", summary_of(text, sample, delta)}, {"raw_excerpt", raw_excerpt(text)}});
}

using PromisePtr = std::unique_ptr<GstPromise, base::GstMiniObjectUnref>;

// The state outlives every pipeline, so the promise holds it by address.
void stats_reply_changed(GstPromise* promise, gpointer data) {
  sample_webrtc_stats(*static_cast<NativeWebRTCState*>(data), read_stats_promise(promise));
}

}  // namespace

std::string render_stats_structure(const GstStructure* structure) {
  std::string out;
  if (structure != nullptr) {
    append_structure(out, structure);
  }
  return out;
}

RtpStatsSample parse_rtp_stats(std::string_view text) {
  RtpStatsSample sample;
  sample.round_trip_time_ms = seconds_to_ms(extract_stats_field(text, "current-round-trip-time"));
  if (!sample.round_trip_time_ms) {
    sample.round_trip_time_ms = seconds_to_ms(extract_stats_field(text, "round-trip-time"));
  }
  sample.packets_lost = parse_signed(extract_stats_field(text, "packets-lost"));
  sample.packets_sent = extract_stats_i64(text, "packets-sent");
  sample.bytes_sent = extract_stats_i64(text, "bytes-sent");
  sample.nack_count = extract_stats_i64(text, "nack-count");
  sample.pli_count = extract_stats_i64(text, "pli-count");
  return sample;
}

RtpStatsDelta rtp_stats_delta(const RtpStatsSample& stored, const RtpStatsSample& next) {
  return RtpStatsDelta{
      .packets_lost_delta = grown(stored.packets_lost, next.packets_lost),
      .packets_sent_delta = grown(stored.packets_sent, next.packets_sent),
      .bytes_sent_delta = grown(stored.bytes_sent, next.bytes_sent),
      .nack_count_delta = grown(stored.nack_count, next.nack_count),
      .pli_count_delta = grown(stored.pli_count, next.pli_count),
  };
}

StatsOutcome read_stats_promise(GstPromise* promise) {
  const GstPromiseResult result = gst_promise_wait(promise);
  switch (result) {
  case GST_PROMISE_RESULT_REPLIED: {
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply == nullptr) {
      return StatsEmptyReply{};
    }
    return StatsReply{render_stats_structure(reply)};
  }
  case GST_PROMISE_RESULT_INTERRUPTED:
    return StatsFailure{"Interrupted"};
  case GST_PROMISE_RESULT_EXPIRED:
    return StatsFailure{"Expired"};
  default: {
    GEnumClass* type = static_cast<GEnumClass*>(g_type_class_ref(GST_TYPE_PROMISE_RESULT));
    const GEnumValue* named = g_enum_get_value(type, static_cast<gint>(result));
    std::string name = named != nullptr ? named->value_nick : std::to_string(result);
    if (!name.empty()) {
      name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    g_type_class_unref(type);
    return StatsFailure{"Other(" + name + ")"};
  }
  }
}

void sample_webrtc_stats(NativeWebRTCState& state, const StatsOutcome& outcome) {
  if (const auto* failure = std::get_if<StatsFailure>(&outcome)) {
    push_recent_event(state, "runtime_stats_sample_failed", "Native WebRTC stats request failed",
                      {{"error", failure->error}});
    return;
  }
  if (std::holds_alternative<StatsEmptyReply>(outcome)) {
    push_recent_event(state, "runtime_stats_sample_empty",
                      "Native WebRTC stats returned empty reply", json::Value::object());
    return;
  }
  record_reply(state, std::get<StatsReply>(outcome).text);
}

void request_webrtc_stats(NativeWebRTCState& state, GstElement* webrtcbin) {
  if (webrtcbin == nullptr) {
    return;
  }
  PromisePtr promise(gst_promise_new_with_change_func(stats_reply_changed, &state, nullptr));
  g_signal_emit_by_name(webrtcbin, "get-stats", nullptr, promise.get());
}

}  // namespace velmora::native_webrtc
