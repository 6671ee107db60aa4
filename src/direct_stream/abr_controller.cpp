// Drops are fast (a 200 ms debounce) and rises slow (4 s of quiet after congestion, 1.333 s
// between steps), so a congested link is relieved at once and probed again only carefully.
#include "direct_stream/abr_controller.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "logging/logging.h"

namespace velmora::direct_stream {

namespace {

using namespace std::chrono_literals;
using Duration = AbrController::Duration;

constexpr std::uint32_t kMinBitrate = 1'500'000;
constexpr std::uint32_t kReferenceBitrate = 2'500'000;
constexpr std::uint32_t kReferenceFps = 30;
constexpr std::uint32_t kMaxFps = 30;
constexpr std::uint32_t kBitrateStep = 200'000;
constexpr std::uint32_t kHoldMargin = 80'000;
constexpr std::uint32_t kSenderHitsToHold = 12;
constexpr std::uint32_t kPanicRttMs = 4000;

constexpr Duration kDropDebounce = 200ms;
constexpr Duration kRiseCooldown = 1s + 333ms;
constexpr Duration kRecoveryWindow = 4s;
constexpr Duration kHoldLockout = 12s;
constexpr Duration kSenderHitWindow = 1500ms;
constexpr Duration kRttWindow = 3s;
constexpr Duration kPeriodicInterval = 3s;
constexpr Duration kRecoveryWait = 3s + 333'000'000ns;
constexpr Duration kPanicRecoveryWait = 20s;
constexpr Duration kQuietBeforeReset = 13s + 333ms;

const logging::LoggerPtr& abr_log() {
  static const logging::LoggerPtr logger =
      logging::get("velmoracast_desktop::publisher::direct_abr");
  return logger;
}

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The product in single precision, truncated; out-of-range products saturate.
std::uint32_t scaled(std::uint32_t bps, float factor) {
  const float product = static_cast<float>(bps) * factor;
  if (!(product > 0.0F)) {
    return 0;
  }
  if (product >= 4294967295.0F) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(product);
}

// Whole seconds of a duration.
std::int64_t whole_seconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Seconds with their fraction, trailing zeros dropped: "3.333s", "20s".
std::string seconds_text(Duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const bool negative = ns < 0;
  const auto magnitude = static_cast<std::uint64_t>(negative ? -ns : ns);
  std::string out = fmt::format("{}{}", negative ? "-" : "", magnitude / 1'000'000'000U);
  std::uint64_t fraction = magnitude % 1'000'000'000U;
  if (fraction != 0) {
    std::string digits = fmt::format("{:09}", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

// The shortest single-precision text, with ".0" after integral values.
std::string float_text(float value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) {
    return "0.0";
  }
  std::string text(buffer.data(), end);
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

template <class T, class Format>
std::string optional_text(const std::optional<T>& value, Format format) {
  return value ? "Some(" + format(*value) + ")" : std::string("None");
}

std::string_view scene_name(double sender_fps) {
  if (sender_fps < 10.0) {
    return "Static(Doc/Web)";
  }
  if (sender_fps < 24.0) {
    return "Mixed(Scroll/Anim)";
  }
  return "Dynamic(Video/Game)";
}

}  // namespace

AbrController::AbrController(QualityTier tier,
                             std::uint32_t bitrate_kbps,
                             AbrDecisionPublisher decision_publisher,
                             AbrClock clock)
    : clock_(clock ? std::move(clock) : AbrClock([] { return std::chrono::steady_clock::now(); })),
      decision_publisher_(std::move(decision_publisher)), recovery_wait_(kRecoveryWait),
      last_periodic_(clock_()),
      max_bitrate_(saturate_u32(static_cast<std::uint64_t>(bitrate_kbps) * 1000U)),
      bitrate_(max_bitrate_), tier_(std::min(tier, QualityTier::high)) {
  publish_log("pontiro-adaptive | ABR 动态升降档功能已被关闭");
}

void AbrController::publish(AbrDecision decision) {
  if (decision_publisher_) {
    decision_publisher_(decision);
  }
}

void AbrController::publish_log(std::string message) {
  publish(AbrDecision{AbrDecision::Log{std::move(message)}});
}

std::uint32_t AbrController::floor_bps() const {
  const double effective_fps =
      sender_fps_ > 0.0 ? std::min(sender_fps_, static_cast<double>(fps_cap_)) : fps_cap_;
  const float share =
      std::min(1.0F, static_cast<float>(effective_fps) / static_cast<float>(kReferenceFps));
  const std::uint32_t reference = scaled(kReferenceBitrate, share);
  return std::max(reference, kMinBitrate);
}

void AbrController::abr_set_bitrate(std::uint32_t requested_bps, std::string_view reason) {
  const std::uint32_t floor = floor_bps();
  const std::uint64_t clamped = std::min(max_bitrate_, std::max(requested_bps, floor));
  // The nearest multiple of the step, halves up; the floor goes last and so wins over the
  // ceiling when the ceiling is below it.
  const std::uint64_t rounded = (clamped + kBitrateStep / 2) / kBitrateStep * kBitrateStep;
  const std::uint32_t next =
      std::max(floor, saturate_u32(std::min<std::uint64_t>(max_bitrate_, rounded)));
  if (next != bitrate_) {
    bitrate_ = next;
    publish(AbrDecision{AbrDecision::SetBitrate{next, std::string(reason)}});
  }
}

void AbrController::abr_set_fps_cap(std::uint32_t requested_fps, std::string_view reason) {
  std::uint32_t step = 10;
  if (requested_fps >= 30) {
    step = 30;
  } else if (requested_fps >= 20) {
    step = 20;
  } else if (requested_fps >= 15) {
    step = 15;
  }
  step = std::min(step, kMaxFps);
  if (step != fps_cap_) {
    fps_cap_ = step;
    publish(AbrDecision{AbrDecision::SetFpsCap{step, std::string(reason)}});
  }
}

void AbrController::abr_fast_drop(std::string_view reason) {
  at_max_since_.reset();
  const Instant now = clock_();
  if (last_drop_ && now - *last_drop_ < kDropDebounce) {
    return;
  }
  last_drop_ = now;
  last_congestion_ = now;
  healthy_streak_ = 0;
  congestion_streak_ = 0;
  // The bitrate goes first: its floor is that of the old cap.
  abr_set_bitrate(std::max(floor_bps(), scaled(bitrate_, 0.7F)), reason);
  if (fps_cap_ > 10) {
    const std::uint32_t lowered = fps_cap_ < 26 ? fps_cap_ - 5 : fps_cap_ - 10;
    abr_set_fps_cap(std::max<std::uint32_t>(lowered, 10), reason);
  }
}

void AbrController::abr_evaluate(TvHealthReport report) {
  const Instant now = clock_();
  report.sender_fps = sender_fps_;
  if (report.rtt_ms) {
    rtt_samples_.emplace_back(now, *report.rtt_ms);
  }
  while (!rtt_samples_.empty() && now - rtt_samples_.front().first > kRttWindow) {
    rtt_samples_.pop_front();
  }
  std::uint64_t rtt_sum = 0;
  for (const auto& sample : rtt_samples_) {
    rtt_sum += sample.second;
  }
  const auto avg_rtt =
      rtt_samples_.empty() ? std::uint32_t{0} : saturate_u32(rtt_sum / rtt_samples_.size());
  const float loss = report.loss_percent.value_or(0.0F);

  if (avg_rtt >= kPanicRttMs) {
    abr_log()->warn("ABR: PANIC DROP! Avg RTT is {}ms", avg_rtt);
    healthy_streak_ = 0;
    congestion_streak_ = 0;
    const std::string reason = fmt::format("avg_rtt_panic_{}ms", avg_rtt);
    last_drop_ = now;
    last_congestion_ = now;
    recovery_wait_ = kPanicRecoveryWait;
    at_max_since_.reset();
    publish_log("pontiro-adaptive | 极度拥塞(RTT>4000ms)，触发紧急避险，瞬间砍码率至底线");
    if (bitrate_ > kMinBitrate) {
      abr_set_bitrate(kMinBitrate, reason);
    }
    if (fps_cap_ != 10) {
      fps_cap_ = 10;
      publish(AbrDecision{AbrDecision::SetFpsCap{10, reason}});
    }
    return;
  }

  const bool render_bottleneck =
      report.recv_video_fps >= 12.0 && report.render_fps < 0.5 * report.recv_video_fps;
  const bool severe = report.overloaded || loss >= 5.0F || avg_rtt >= 601 || render_bottleneck;
  const bool mild = !severe && (loss >= 2.0F || avg_rtt >= 401);
  if (mild) {
    congestion_streak_ += 1;
    abr_log()->info("ABR: transient congestion detected, streak={}", congestion_streak_);
  } else if (!severe) {
    congestion_streak_ = 0;
  }
  if (severe || (mild && congestion_streak_ >= 2)) {
    abr_log()->info("ABR: triggering fast drop due to congestion. instant={}, streak={}", severe,
                    congestion_streak_);
    healthy_streak_ = 0;
    congestion_streak_ = 0;
    abr_fast_drop(render_bottleneck ? "tv_render_bottleneck" : "receiver_health");
    return;
  }

  const auto cap = static_cast<double>(fps_cap_);
  const auto report_fps = static_cast<double>(report.fps);
  // The television renders well below the cap although the sender keeps up with it.
  if (report.fps != 0 && report_fps < std::max(cap - 3.0, 0.0) &&
      (sender_fps_ <= 0.0 || sender_fps_ >= cap - 2.0)) {
    healthy_streak_ = 0;
    abr_set_fps_cap(report.fps >= 11 ? report.fps : 10, "receiver_render_fps");
  }

  const double cap_now = fps_cap_;
  const bool unreliable =
      report.overloaded || !report.rtt_ms || *report.rtt_ms == 0 || *report.rtt_ms > 300 ||
      !report.loss_percent || *report.loss_percent > 1.0F ||
      (report.recv_video_fps >= 12.0 && 0.75 * report.recv_video_fps > report.render_fps) ||
      (report_fps < std::max(cap_now - 2.0, 0.0) &&
       (sender_fps_ <= 0.0 || sender_fps_ >= cap_now - 2.0 || report_fps < sender_fps_ - 2.0));
  if (unreliable) {
    abr_log()->info(
        "ABR: unreliable recovery evidence. fps={}, target={}, overloaded={}, rtt={}, loss={}",
        report.fps, fps_cap_, report.overloaded,
        optional_text(report.rtt_ms, [](std::uint32_t v) { return std::to_string(v); }),
        optional_text(report.loss_percent, float_text));
    healthy_streak_ = 0;
  } else {
    healthy_streak_ += 1;
    abr_log()->info("ABR: healthy_report_streak={}", healthy_streak_);
  }

  abr_try_upgrade("receiver_health_recover", true);

  if (now - last_periodic_ >= kPeriodicInterval) {
    last_periodic_ = now;
    publish_periodic(avg_rtt, loss, report.fps);
  }
}

void AbrController::publish_periodic(std::uint32_t avg_rtt, float loss, std::uint32_t report_fps) {
  std::string_view state = "UNSTABLE";
  if (at_max_since_) {
    state = "STABLE_MAX";
  } else if (congestion_streak_ > 0) {
    state = "CONGESTED";
  } else if (healthy_streak_ > 0) {
    state = "RECOVERING";
  }
  publish_log(fmt::format("pontiro-adaptive-periodic | {} | Bitrate: {}kbps | Cap: {}fps | RTT: "
                          "{}ms | Loss: {:.1f}% | SFPS: {:.1f} | RFPS: {} | State: {} | Scene: {}",
                          quality_tier_name(tier_), bitrate_ / 1000, fps_cap_, avg_rtt, loss,
                          sender_fps_, report_fps, state, scene_name(sender_fps_)));
}

void AbrController::abr_try_upgrade(std::string_view reason, bool require_healthy_streak) {
  const Instant now = clock_();
  if (recovery_wait_ > kRecoveryWait && last_congestion_ &&
      now - *last_congestion_ > kQuietBeforeReset) {
    recovery_wait_ = kRecoveryWait;
    publish_log(
        fmt::format("pontiro-adaptive | 连续 {}s 无拥塞，网络恢复平稳，重置升档等待期至 {}s",
                    whole_seconds(kQuietBeforeReset), whole_seconds(recovery_wait_)));
  }
  if (last_congestion_ && now - *last_congestion_ < kRecoveryWindow) {
    abr_log()->info("ABR: waiting for recovery stable window");
    return;
  }
  if (last_rise_ && now - *last_rise_ < kRiseCooldown) {
    abr_log()->info("ABR: waiting for slow rise cooldown");
    return;
  }
  if (require_healthy_streak && healthy_streak_ < 2) {
    abr_log()->info("ABR: waiting for healthy streak, current={}", healthy_streak_);
    return;
  }
  const std::uint32_t max_bps = max_bitrate_;
  const std::uint32_t max_fps = kMaxFps;
  abr_log()->info("ABR: slow rise check: current_bps={}, max_bps={}, current_fps={}, max_fps={}",
                  bitrate_, max_bps, fps_cap_, max_fps);
  if (fps_cap_ < max_fps) {
    const double needed = fps_cap_ >= 3 ? static_cast<double>(fps_cap_ - 3) : 0.0;
    if (sender_fps_ >= needed) {
      std::uint32_t next = 30;
      for (const std::uint32_t rung : {5U, 10U, 15U, 20U}) {
        if (fps_cap_ < rung) {
          next = rung;
          break;
        }
      }
      abr_set_fps_cap(std::min(next, max_fps), "slow_rise_fps");
    } else {
      abr_log()->info(
          "ABR: skipping fps upgrade. sender_fps={:.1f} is bottlenecked below current_fps_cap={}",
          sender_fps_, fps_cap_);
    }
  }
  if (bitrate_ < max_bps || fps_cap_ < max_fps) {
    const std::uint32_t next = std::min(max_bps, scaled(bitrate_, 1.375F));
    at_max_since_.reset();
    last_rise_ = now;
    abr_set_bitrate(next, reason);
    healthy_streak_ = 0;
    return;
  }
  if (!at_max_since_) {
    abr_log()->info("ABR: reached max bitrate, start timer");
    at_max_since_ = now;
    return;
  }
  const Duration at_max = now - *at_max_since_;
  abr_log()->info("ABR: time at max bitrate: {}, need: {}", seconds_text(at_max),
                  seconds_text(recovery_wait_));
  if (at_max > recovery_wait_) {
    at_max_since_.reset();
    publish_log(fmt::format("pontiro-adaptive | 网络长期稳定，已达到当前档位满血状态 "
                            "(stable_at_max_bitrate_wait_{}s)",
                            whole_seconds(recovery_wait_)));
  }
}

void AbrController::abr_on_sender_congestion(std::string_view reason) {
  abr_fast_drop(reason);
  if (reason != "native_queue_full") {
    return;
  }
  const Instant now = clock_();
  if (last_hold_ && now - *last_hold_ < kHoldLockout) {
    return;
  }
  if (sender_hits_since_ && now - *sender_hits_since_ <= kSenderHitWindow) {
    sender_hits_ += 1;
    if (sender_hits_ < kSenderHitsToHold) {
      return;
    }
  } else {
    sender_hits_since_ = now;
    sender_hits_ = 1;
    return;
  }
  // Still well above the floor: the drops can go on, the run keeps its count.
  if (static_cast<std::uint64_t>(bitrate_) >
      static_cast<std::uint64_t>(floor_bps()) + kHoldMargin) {
    return;
  }
  last_hold_ = now;
  sender_hits_since_.reset();
  sender_hits_ = 0;
  healthy_streak_ = 0;
  publish_log(fmt::format(
      "pontiro-adaptive | 连续发送拥塞命中，保持当前 1080p 分辨率配置 ({}|bitrate={}kbps|tier={})",
      reason, bitrate_ / 1000, quality_tier_name(tier_)));
}

void AbrController::abr_on_queue_healthy() {
  sender_hits_since_.reset();
  sender_hits_ = 0;
  abr_try_upgrade("queue_healthy", false);
}

void install_abr_controller(const AbrSharedState& rate,
                            std::uint32_t bitrate_kbps,
                            AbrDecisionPublisher decision_publisher,
                            AbrClock clock) {
  if (rate.controller == nullptr) {
    return;
  }
  auto slot = rate.controller->lock();
  if (!slot) {
    return;
  }
  auto tier = QualityTier::high;
  if (rate.tier != nullptr) {
    if (auto value = rate.tier->lock()) {
      tier = static_cast<QualityTier>(std::min<std::uint32_t>(**value, 3));
    }
  }
  **slot = std::make_shared<AbrController>(tier, bitrate_kbps, std::move(decision_publisher),
                                           std::move(clock));
}

}  // namespace velmora::direct_stream
