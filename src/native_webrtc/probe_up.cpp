// The probe-up decides under the bitrate-adaptation lock and applies the new ceiling after it
// released that lock: apply_encoder_bitrate takes the lock itself and writes the encoder.
#include "native_webrtc/probe_up.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>

#include "native_webrtc/bitrate.h"
#include "native_webrtc/signalling.h"
#include "native_webrtc/state.h"

namespace velmora::native_webrtc {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReceiverQuiet{12000};
constexpr milliseconds kFastRecovery{12000};
constexpr std::uint64_t kMaxFlowingRtpAgeMs = 250;
constexpr std::uint64_t kMaxHealthyNackDelta = 6;
constexpr std::uint64_t kMaxHealthyRttMs = 120;
constexpr std::uint64_t kMinWindowMs = 4000;
constexpr std::uint64_t kFullHdPixels = 1920ULL * 1080;
constexpr std::uint64_t kHdPixels = 1280ULL * 720;

struct WindowAndStep {
  std::uint64_t window_ms = 0;
  std::uint32_t step_kbps = 0;
};

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

bool recovery_idle(NativeWebRTCState& state) {
  auto held = state.congestion_recovery.lock();
  return held && !(*held)->active && !(*held)->waiting_for_queue_drain;
}

bool within(Monotonic now, const std::optional<Monotonic>& at, milliseconds span) {
  return at && now - *at < span;
}

bool statistics_healthy(const BitrateAdaptationState& group) {
  if (!group.latest_stats_delta) {
    return true;
  }
  const auto& delta = *group.latest_stats_delta;
  if ((delta.pli_count_delta && *delta.pli_count_delta != 0) ||
      (delta.nack_count_delta && *delta.nack_count_delta > kMaxHealthyNackDelta) ||
      (delta.packets_lost_delta && *delta.packets_lost_delta > 0)) {
    return false;
  }
  return !(group.latest_stats && group.latest_stats->round_trip_time_ms &&
           *group.latest_stats->round_trip_time_ms > kMaxHealthyRttMs);
}

bool eligible(const BitrateAdaptationState& group,
              const ProbeUpFlow& flow,
              bool idle,
              bool connected,
              Monotonic now) {
  bool receiver_quiet = !within(now, group.last_receiver_issue_at, kReceiverQuiet);
  bool flowing = flow.rtp_buffers_delta > 0 && flow.preenc_frames_delta > 0 &&
                 flow.last_rtp_ms_ago <= kMaxFlowingRtpAgeMs;
  return flow.queue_drained && idle && connected && receiver_quiet && flowing &&
         statistics_healthy(group);
}

WindowAndStep window_and_step(const BitrateAdaptationState& group, Monotonic now) {
  std::uint64_t current = std::uint64_t{group.current_width} * group.current_height;
  std::uint64_t startup = std::uint64_t{group.startup_width} * group.startup_height;
  std::uint64_t requested = std::uint64_t{group.requested_width} * group.requested_height;
  WindowAndStep w;
  if (current <= startup) {
    w = {7000, 320};
  } else if (current < requested) {
    w = {8000, 240};
  } else {
    w = {12000, 140};
  }
  if (requested >= kFullHdPixels) {
    w = {ceil_div(w.window_ms, 2), w.step_kbps * 2};
  } else if (requested >= kHdPixels) {
    w = {ceil_div(w.window_ms * 3, 4), w.step_kbps * 3 / 2};
  }
  if (within(now, group.last_downshift_at, kFastRecovery) ||
      within(now, group.last_receiver_issue_at, kFastRecovery)) {
    w = {ceil_div(w.window_ms * 2, 3), w.step_kbps + w.step_kbps / 2};
  }
  w.window_ms = std::max(w.window_ms, kMinWindowMs);
  return w;
}

// The raised ceiling once the window has passed, else nothing; keeps `stable_since`.
std::optional<std::uint32_t> decide(BitrateAdaptationState& group,
                                    const ProbeUpFlow& flow,
                                    bool idle,
                                    bool connected,
                                    Monotonic now) {
  if (!eligible(group, flow, idle, connected, now)) {
    group.stable_since.reset();
    return std::nullopt;
  }
  if (group.learned_ceiling_kbps >= group.max_allowed_bitrate_kbps) {
    group.stable_since = now;  // the window starts again on every tick at the bound
    return std::nullopt;
  }
  auto w = window_and_step(group, now);
  milliseconds window(w.window_ms);
  if (!group.stable_since) {
    group.stable_since = now;
  }
  if (now - *group.stable_since < window || within(now, group.last_upshift_at, window)) {
    return std::nullopt;
  }
  constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t raised = group.learned_ceiling_kbps > kU32Max - w.step_kbps
                             ? kU32Max
                             : group.learned_ceiling_kbps + w.step_kbps;
  return std::min(raised, group.max_allowed_bitrate_kbps);
}

}  // namespace

void run_bitrate_probe_up(NativeWebRTCState& state, GstElement* pipeline, const ProbeUpFlow& flow) {
  bool idle = recovery_idle(state);
  bool connected = is_webrtc_connected(pipeline);
  std::optional<std::uint32_t> ceiling;
  {
    auto held = state.bitrate_adaptation.lock();
    if (!held) {
      throw std::runtime_error("bitrate probe-up: " + held.error());
    }
    if ((*held)->max_allowed_bitrate_kbps == 0) {
      return;
    }
    ceiling = decide(**held, flow, idle, connected, state.clock.monotonic_now());
  }
  if (ceiling) {
    apply_encoder_bitrate(
        state, pipeline, "stable_probe", *ceiling, "encoder_bitrate_probe_applied",
        "Raised learned bitrate ceiling after stable sender window",
        "native_webrtc:bitrate_adaptation:probe_up",
        "[DEBUG] native webrtc bitrate ceiling probed upward after stable window");
  }
}

}  // namespace velmora::native_webrtc
