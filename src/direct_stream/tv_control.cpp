// The television's control lines. Lock order: the controller slot first, then the rate values
// one at a time, each released before the next is taken.
#include "direct_stream/tv_control.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "direct_stream/log.h"

namespace velmora::direct_stream {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(at + 1);
  }
}

// Decimal digits with an optional leading "+"; anything else, or an overflow, rejects.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Optional sign, fraction, exponent; "nan", "inf" and what overflows are rejected, so no
// non-finite value reaches a sum or a conversion.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void add_to(app::PoisonMutex<double>& sum, Counter& count, double value) {
  if (auto guard = sum.lock()) {
    **guard += value;
  }
  count.fetch_add(1);
}

template <class T>
std::optional<T> read_locked(const SharedLocked<T>& value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  auto guard = value->lock();
  if (!guard) {
    return std::nullopt;
  }
  return **guard;
}

template <class T, class Change>
void write_locked(const SharedLocked<T>& value, Change change) {
  if (value == nullptr) {
    return;
  }
  if (auto guard = value->lock()) {
    change(**guard);
  }
}

void queue_video_config(const AbrSharedState& rate, ControlLineSender& lines) {
  if (auto line = compose_video_config(rate)) {
    lines.send_dropping_oldest(std::move(*line));  // a closed queue drops it
  }
}

double sender_fps_of(const DirectSessionStats& stats) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stats.started_at).count();
  if (seconds <= 0) {
    return 0;
  }
  return static_cast<double>(stats.frames_sent.load()) / seconds;
}

void evaluate_health_report(const TvHealthReport& report,
                            const AbrSharedState& rate,
                            const DirectSessionStats& stats) {
  if (rate.controller == nullptr) {
    return;
  }
  auto slot = rate.controller->lock();
  if (!slot || **slot == nullptr) {
    return;
  }
  AbrController& controller = ***slot;
  controller.set_sender_fps(sender_fps_of(stats));
  controller.abr_evaluate(report);
}

void handle_health_line(std::string_view line,
                        const AbrSharedState& rate,
                        DirectSessionStats& stats) {
  evaluate_health_report(parse_health_report(line, stats), rate, stats);
}

}  // namespace

TvHealthReport parse_health_report(std::string_view line, DirectSessionStats& stats) {
  constexpr std::string_view kPrefix = "HEALTH_REPORT|";
  if (line.starts_with(kPrefix)) {
    line.remove_prefix(kPrefix.size());
  }
  TvHealthReport report;
  for (std::string_view piece : split(line, '|')) {
    const auto parts = split(piece, '=');
    if (parts.size() != 2) {
      continue;
    }
    const std::string_view key = parts[0];
    const std::string_view value = parts[1];
    if (key == "fps") {
      if (auto fps = parse_integer<std::uint32_t>(value)) {
        report.fps = *fps;
      }
    } else if (key == "rttMs") {
      if (auto rtt = parse_decimal<double>(value)) {
        add_to(stats.rtt_ms_sum, stats.rtt_ms_count, *rtt);
        constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
        report.rtt_ms = static_cast<std::uint32_t>(std::clamp(*rtt, 0.0, kMax));
      }
    } else if (key == "e2eMs") {
      if (auto e2e = parse_decimal<double>(value)) {
        add_to(stats.e2e_ms_sum, stats.e2e_ms_count, *e2e);
      }
    } else if (key == "recvKbps") {
      if (auto kbps = parse_decimal<double>(value)) {
        add_to(stats.recv_kbps_sum, stats.recv_kbps_count, *kbps);
      }
    } else if (key == "targetFps") {
      (void)parse_integer<std::uint32_t>(value);  // read, no effect
    } else if (key == "renderFps") {
      if (auto fps = parse_decimal<double>(value)) {
        report.render_fps = *fps;
        add_to(stats.render_fps_sum, stats.render_fps_count, *fps);
      }
    } else if (key == "avDeltaUs") {
      if (auto delta = parse_decimal<double>(value); delta && *delta > -9e18) {
        add_to(stats.av_delta_us_abs_sum, stats.av_delta_count, std::abs(*delta));
      }
    } else if (key == "overloaded") {
      report.overloaded = value == "1" || value == "true";
    } else if (key == "videoCodec") {
      if (auto guard = stats.tv_decoder.lock()) {
        **guard = std::string(value);
      }
    } else if (key == "lossPercent") {
      if (auto loss = parse_decimal<float>(value)) {
        report.loss_percent = *loss;
        add_to(stats.loss_percent_sum, stats.loss_percent_count, *loss);
      }
    } else if (key == "decodeInFps") {
      (void)parse_decimal<double>(value);  // read, no effect
    } else if (key == "recvVideoFps") {
      if (auto fps = parse_decimal<double>(value)) {
        report.recv_video_fps = *fps;
      }
    } else if (key == "decodeTimeMs") {
      if (auto ms = parse_decimal<double>(value)) {
        add_to(stats.decode_time_ms_sum, stats.decode_time_ms_count, *ms);
      }
    } else if (key == "videoDropTotal") {
      if (auto total = parse_integer<std::uint64_t>(value)) {
        stats.tv_decoder_drop_total.store(*total);
      }
    } else if (key == "videoBytesTotal") {
      if (auto total = parse_integer<std::uint64_t>(value)) {
        stats.tv_video_bytes_total.store(*total);
      }
    } else if (key == "videoSyncDropTotal") {
      if (auto total = parse_integer<std::uint64_t>(value)) {
        stats.tv_sync_drop_total.store(*total);
      }
    }
  }
  return report;
}

AbrAction parse_abr_action(std::string_view line) {
  AbrAction action;
  for (std::string_view piece : split(line, '|')) {
    if (piece.starts_with("type=")) {
      action.type = std::string(piece.substr(5));
    } else if (piece.starts_with("bps=")) {
      action.bps = parse_integer<std::uint64_t>(piece.substr(4));
    } else if (piece.starts_with("fps=")) {
      action.fps = parse_integer<std::uint32_t>(piece.substr(4));
    } else if (piece.starts_with("tier=")) {
      action.tier = parse_integer<std::uint32_t>(piece.substr(5));
    }
  }
  return action;
}

std::optional<std::string> compose_video_config(const AbrSharedState& rate) {
  const auto config = read_locked(rate.video_config);
  if (!config) {
    return std::nullopt;
  }
  const std::uint32_t cap = read_locked(rate.fps_cap).value_or(config->fps);
  const std::uint32_t kbps = read_locked(rate.bitrate_kbps).value_or(config->bitrate_kbps);
  return "VIDEO_CONFIG|width=" + std::to_string(config->width) +
         "|height=" + std::to_string(config->height) + "|fps=" + std::to_string(config->fps) +
         "|targetFps=" + std::to_string(cap) + "|bitrateKbps=" + std::to_string(kbps) +
         "|maxBitrateKbps=" + std::to_string(kbps) + "|playMode=low_latency";
}

void handle_received_line(std::string_view bytes,
                          const AbrSharedState& rate,
                          DirectSessionStats& stats,
                          ControlLineSender& lines) {
  if (!base::is_valid_utf8(bytes)) {
    return;
  }
  if (!is_probe(bytes)) {
    handle_tv_control_message(bytes, rate, stats, lines);
  } else if (auto pong = answer_probe(bytes)) {
    lines.send_dropping_oldest(std::move(*pong));
  }
}

void handle_tv_control_message(std::string_view line,
                               const AbrSharedState& rate,
                               DirectSessionStats& stats,
                               ControlLineSender& lines) {
  if (line.starts_with("PING|")) {
    return;  // the reader answers probes itself
  }
  if (line.starts_with("HELLO|role=tv") || line.starts_with("ADAPTIVE_LOG|")) {
    return;
  }
  if (line.find("overloaded=") != std::string_view::npos || line.starts_with("HEALTH_REPORT|")) {
    handle_health_line(line, rate, stats);
    return;
  }
  if (line.starts_with("ABR_ACTION|")) {
    apply_abr_action(line, rate, lines);
    return;
  }
  if (line.starts_with("REQUEST_KEYFRAME|")) {
    stream_log()->warn("pontiro-tcp | TV requested keyframe: {}", line);
    if (rate.keyframe_requested != nullptr) {
      rate.keyframe_requested->store(true);
    }
  }
}

void apply_abr_action(std::string_view line, const AbrSharedState& rate, ControlLineSender& lines) {
  const AbrAction action = parse_abr_action(line);
  if (action.type == "set_tier" && action.tier) {
    write_locked(rate.tier, [&](std::uint32_t& tier) { tier = *action.tier; });
  } else if (action.type == "set_bitrate" && action.bps) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto kbps = static_cast<std::uint32_t>(std::min(*action.bps / 1000, kMax));
    write_locked(rate.bitrate_kbps, [&](std::uint32_t& value) { value = kbps; });
    write_locked(rate.video_config, [&](DirectVideoConfig& config) { config.bitrate_kbps = kbps; });
  } else if (action.type == "set_fps_cap" && action.fps) {
    write_locked(rate.fps_cap, [&](std::uint32_t& value) { value = *action.fps; });
    write_locked(rate.video_config, [&](DirectVideoConfig& config) { config.fps = *action.fps; });
  }
  queue_video_config(rate, lines);
}

void publish_abr_decision(const AbrDecision& decision,
                          const AbrSharedState& rate,
                          ControlLineSender& lines) {
  if (const auto* bitrate = std::get_if<AbrDecision::SetBitrate>(&decision.value)) {
    const std::uint32_t kbps = bitrate->bps / 1000;
    write_locked(rate.bitrate_kbps, [&](std::uint32_t& value) { value = kbps; });
    write_locked(rate.video_config, [&](DirectVideoConfig& config) { config.bitrate_kbps = kbps; });
    stream_log()->info("pontiro-tcp-abr | SetBitrate {} kbps, reason: {}", kbps, bitrate->reason);
    queue_video_config(rate, lines);
  } else if (const auto* cap = std::get_if<AbrDecision::SetFpsCap>(&decision.value)) {
    write_locked(rate.fps_cap, [&](std::uint32_t& value) { value = cap->fps; });
    write_locked(rate.video_config, [&](DirectVideoConfig& config) { config.fps = cap->fps; });
    stream_log()->info("pontiro-tcp-abr | SetFpsCap {} fps, reason: {}", cap->fps, cap->reason);
    queue_video_config(rate, lines);
  } else if (const auto* log = std::get_if<AbrDecision::Log>(&decision.value)) {
    stream_log()->info("{}", log->message);
  }
}

AbrDecisionPublisher make_abr_publisher(const AbrSharedState& rate, SharedLineSender lines) {
  return [rate, lines = std::move(lines)](const AbrDecision& decision) {
    publish_abr_decision(decision, rate, *lines);
  };
}

}  // namespace velmora::direct_stream
