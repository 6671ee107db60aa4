// The records one direct session shares between its start, its pipeline, its channel loops and
// its rate control: the rate record, whose fields are each shared and locked on their own, and
// the session statistics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/poison_mutex.h"

namespace velmora::direct_stream {

// The session tier; its name is printed in the controller's log lines.
enum class QualityTier : std::uint32_t { extreme = 0, low = 1, mid = 2, high = 3 };

// "Extreme", "Low", "Mid", "High".
std::string_view quality_tier_name(QualityTier tier);

// What VIDEO_CONFIG announces to the television.
struct DirectVideoConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint32_t bitrate_kbps = 0;
};

// A value several owners hold by reference, behind its own lock.
template <class T>
using SharedLocked = std::shared_ptr<app::PoisonMutex<T>>;

// The bitrate controller, defined with the control logic; the slot holds at most one.
class AbrController;

// Copies share every field: a copy is one more holder of the same record.
struct AbrSharedState {
  SharedLocked<std::uint32_t> bitrate_kbps;
  SharedLocked<std::uint32_t> fps_cap;
  SharedLocked<std::uint32_t> tier;  // a QualityTier number
  std::shared_ptr<std::atomic<bool>> keyframe_requested;
  SharedLocked<DirectVideoConfig> video_config;
  // Locked before any rate value above, never the other way round.
  SharedLocked<std::shared_ptr<AbrController>> controller;
};

// Bitrate and frame-rate cap as negotiated, tier High, no keyframe request, no controller.
AbrSharedState new_abr_shared_state(std::uint32_t width,
                                    std::uint32_t height,
                                    std::uint32_t fps,
                                    std::uint32_t bitrate_kbps);

using Counter = std::atomic<std::uint64_t>;

// One session's counters and the sums of the television's health reports; shared by
// reference with the loops and the pipeline.
struct DirectSessionStats {
  std::string session_id;
  std::chrono::steady_clock::time_point started_at;
  Counter frames_sent{0};
  // Payload plus header on both channels: 16 bytes a video frame, 17 an audio frame.
  Counter bytes_sent{0};
  Counter audio_bytes_sent{0};
  Counter queue_full_drops{0};
  Counter stale_drops{0};
  // The most the video queue held at once, in frames and payload bytes.
  Counter video_queue_peak_frames{0};
  Counter video_queue_peak_bytes{0};
  app::PoisonMutex<double> recv_kbps_sum;
  Counter recv_kbps_count{0};
  app::PoisonMutex<double> render_fps_sum;
  Counter render_fps_count{0};
  app::PoisonMutex<double> decode_time_ms_sum;
  Counter decode_time_ms_count{0};
  app::PoisonMutex<double> loss_percent_sum;
  Counter loss_percent_count{0};
  app::PoisonMutex<double> rtt_ms_sum;
  Counter rtt_ms_count{0};
  app::PoisonMutex<double> av_delta_us_abs_sum;
  Counter av_delta_count{0};
  app::PoisonMutex<double> e2e_ms_sum;
  Counter e2e_ms_count{0};
  // The television's running totals: replaced, not added.
  Counter tv_decoder_drop_total{0};
  Counter tv_sync_drop_total{0};
  Counter tv_video_bytes_total{0};
  app::PoisonMutex<std::string> tv_decoder{std::string("unknown")};
  bool audio_enabled = false;
};

using DirectSessionStatsPtr = std::shared_ptr<DirectSessionStats>;

// Raises `counter` to `value` when it is below; any thread.
void raise_to(Counter& counter, std::uint64_t value);

// Started now, everything at zero, decoder "unknown". The start path passes "unknown" as the
// identifier when the television gave none.
DirectSessionStatsPtr new_session_stats(std::string session_id, bool audio_enabled);

}  // namespace velmora::direct_stream
