// The session's adaptive bitrate controller: it turns the television's health reports and the
// video sender's congestion into bitrate and frame-rate-cap decisions. Every call is made under
// the controller slot's lock of AbrSharedState; decisions are handed to the publisher inside
// the call, so the publisher takes the rate-value locks after the slot's.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

// One health line of the television, parsed afresh for each line.
struct TvHealthReport {
  std::uint32_t fps = 0;
  std::optional<std::uint32_t> rtt_ms{};
  std::optional<float> loss_percent{};
  double recv_video_fps = 0;
  double render_fps = 0;
  bool overloaded = false;
  // Not sent by the television: the controller's own measure, set before evaluation.
  double sender_fps = 0;
};

// What the controller hands to its publisher.
struct AbrDecision {
  struct SetBitrate {
    std::uint32_t bps = 0;
    std::string reason;
  };

  struct SetFpsCap {
    std::uint32_t fps = 0;
    std::string reason;
  };

  struct Log {
    std::string message;
  };

  std::variant<SetBitrate, SetFpsCap, Log> value;
};

using AbrDecisionPublisher = std::function<void(const AbrDecision&)>;

// Monotonic instants; tests inject their own.
using AbrClock = std::function<std::chrono::steady_clock::time_point()>;

class AbrController {
public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // Starts at `bitrate_kbps` × 1000 bit/s, which is also the ceiling, with a cap of 30 fps;
  // tiers above High are taken as High. Publishes the note that the tier stays fixed. An
  // empty clock reads the steady clock.
  AbrController(QualityTier tier,
                std::uint32_t bitrate_kbps,
                AbrDecisionPublisher decision_publisher,
                AbrClock clock = {});

  // Entry points.
  void abr_evaluate(TvHealthReport report);
  // "native_queue_full", "oversized_iframe" or "tcp_write_timeout".
  void abr_on_sender_congestion(std::string_view reason);
  // The video loop's queue has recovered: the hit run ends and a rise is tried without a
  // healthy-report streak.
  void abr_on_queue_healthy();

  void abr_set_bitrate(std::uint32_t requested_bps, std::string_view reason);
  void abr_set_fps_cap(std::uint32_t requested_fps, std::string_view reason);
  void abr_fast_drop(std::string_view reason);
  void abr_try_upgrade(std::string_view reason, bool require_healthy_streak);

  // Frames sent per second since the session started.
  void set_sender_fps(double fps) { sender_fps_ = fps; }

  // The floor for the current cap and sender rate, in bit/s.
  std::uint32_t floor_bps() const;

  std::uint32_t bitrate() const { return bitrate_; }

  std::uint32_t max_bitrate() const { return max_bitrate_; }

  std::uint32_t fps_cap() const { return fps_cap_; }

  Duration recovery_wait() const { return recovery_wait_; }

  std::uint32_t healthy_streak() const { return healthy_streak_; }

  std::uint32_t congestion_streak() const { return congestion_streak_; }

  QualityTier tier() const { return tier_; }

private:
  void publish(AbrDecision decision);
  void publish_log(std::string message);
  void publish_periodic(std::uint32_t avg_rtt, float loss, std::uint32_t report_fps);

  AbrClock clock_;
  AbrDecisionPublisher decision_publisher_;

  std::deque<std::pair<Instant, std::uint32_t>> rtt_samples_;
  Duration recovery_wait_;
  Instant last_periodic_;
  std::optional<Instant> last_drop_;
  std::optional<Instant> last_rise_;
  std::optional<Instant> last_congestion_;
  std::optional<Instant> sender_hits_since_;
  std::uint32_t sender_hits_ = 0;
  std::optional<Instant> last_hold_;
  std::optional<Instant> at_max_since_;
  double sender_fps_ = 0;
  std::uint32_t max_bitrate_ = 0;
  std::uint32_t bitrate_ = 0;
  std::uint32_t fps_cap_ = 30;
  std::uint32_t healthy_streak_ = 0;
  std::uint32_t congestion_streak_ = 0;
  QualityTier tier_ = QualityTier::high;
};

using AbrControllerPtr = std::shared_ptr<AbrController>;

// Creates the session's controller at `bitrate_kbps` with the record's tier and puts it into the
// record's slot, replacing any earlier one. The slot is locked before the tier, and the
// controller is created under the slot's lock like every other call on it. Nothing is installed
// when the slot's lock is poisoned.
void install_abr_controller(const AbrSharedState& rate,
                            std::uint32_t bitrate_kbps,
                            AbrDecisionPublisher decision_publisher,
                            AbrClock clock = {});

}  // namespace velmora::direct_stream
