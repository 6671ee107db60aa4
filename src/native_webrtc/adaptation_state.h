// The session state's adaptation bookkeeping: the bitrate group (limits, the last applied
// target, statistics, receiver-issue times) and the congestion-recovery record.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "native_webrtc/clock.h"
#include "records/json/record.h"

namespace velmora::native_webrtc {

// One statistics reply of webrtcbin; each value absent when the reply lacked it.
struct RtpStatsSample {
  std::optional<std::uint64_t> round_trip_time_ms;
  std::optional<std::int64_t> packets_lost;
  std::optional<std::uint64_t> packets_sent;
  std::optional<std::uint64_t> bytes_sent;
  std::optional<std::uint64_t> nack_count;
  std::optional<std::uint64_t> pli_count;
};

// The change between two statistics replies.
struct RtpStatsDelta {
  std::optional<std::int64_t> packets_lost_delta;
  std::optional<std::uint64_t> packets_sent_delta;
  std::optional<std::uint64_t> bytes_sent_delta;
  std::optional<std::uint64_t> nack_count_delta;
  std::optional<std::uint64_t> pli_count_delta;
};

// Bitrates in kbps, sizes in pixels.
struct BitrateAdaptationState {
  std::optional<RtpStatsSample> latest_stats;
  std::optional<RtpStatsDelta> latest_stats_delta;
  std::optional<Monotonic> last_adjusted_at;
  std::optional<Monotonic> last_downshift_at;
  std::optional<Monotonic> last_upshift_at;
  std::optional<Monotonic> last_minute_telemetry_at;
  std::optional<Monotonic> stable_since;
  std::optional<Monotonic> last_receiver_issue_at;
  // Times of the recent receiver-issue reports, oldest first.
  std::deque<Monotonic> recent_receiver_issues;
  std::uint32_t requested_bitrate_kbps = 0;
  std::uint32_t startup_bitrate_kbps = 0;
  std::uint32_t requested_width = 0;
  std::uint32_t requested_height = 0;
  std::uint32_t startup_width = 0;
  std::uint32_t startup_height = 0;
  std::uint32_t current_width = 0;
  std::uint32_t current_height = 0;
  // The encoder target last applied.
  std::uint32_t learned_ceiling_kbps = 0;
  std::uint32_t max_allowed_bitrate_kbps = 0;
  std::uint32_t floor_bitrate_kbps = 0;
  // The encoder maximum last applied.
  std::uint32_t current_max_bitrate_kbps = 0;
};

// Idle while `active` is false; Draining while also waiting for the queue; else Holding.
struct CongestionRecoveryState {
  bool active = false;
  bool waiting_for_queue_drain = false;
  bool pending_resync_keyframe = false;
  bool reduced_framerate_applied = false;
  bool escalated_framerate_applied = false;
  bool receiver_issue_reduced_framerate_applied = false;
  bool receiver_issue_escalated_framerate_applied = false;
  // Saturating.
  std::uint32_t drain_stable_ticks = 0;
  // RTP output-queue overruns, oldest first.
  std::deque<Monotonic> recent_overruns;
  std::optional<Monotonic> entered_at;
  std::optional<Monotonic> last_overrun_at;
  std::optional<Monotonic> last_resync_keyframe_at;
  std::optional<Monotonic> last_exited_at;
  std::optional<Monotonic> last_status_at;
  std::optional<Monotonic> flow_first_shedding_until;
  std::optional<std::string> flow_first_shedding_reason;
};

}  // namespace velmora::native_webrtc

VELMORA_JSON_RECORD(velmora::native_webrtc::RtpStatsSample,
                    field("round_trip_time_ms", &R::round_trip_time_ms),
                    field("packets_lost", &R::packets_lost),
                    field("packets_sent", &R::packets_sent),
                    field("bytes_sent", &R::bytes_sent),
                    field("nack_count", &R::nack_count),
                    field("pli_count", &R::pli_count));

VELMORA_JSON_RECORD(velmora::native_webrtc::RtpStatsDelta,
                    field("packets_lost_delta", &R::packets_lost_delta),
                    field("packets_sent_delta", &R::packets_sent_delta),
                    field("bytes_sent_delta", &R::bytes_sent_delta),
                    field("nack_count_delta", &R::nack_count_delta),
                    field("pli_count_delta", &R::pli_count_delta));
