// Creation of a session's rate record and statistics.
#include "direct_stream/session_records.h"

namespace velmora::direct_stream {

namespace {

template <class T>
SharedLocked<T> shared_locked(T value) {
  return std::make_shared<app::PoisonMutex<T>>(std::move(value));
}

}  // namespace

std::string_view quality_tier_name(QualityTier tier) {
  switch (tier) {
  case QualityTier::extreme:
    return "Extreme";
  case QualityTier::low:
    return "Low";
  case QualityTier::mid:
    return "Mid";
  case QualityTier::high:
    return "High";
  }
  return "High";
}

AbrSharedState new_abr_shared_state(std::uint32_t width,
                                    std::uint32_t height,
                                    std::uint32_t fps,
                                    std::uint32_t bitrate_kbps) {
  return AbrSharedState{
      .bitrate_kbps = shared_locked(bitrate_kbps),
      .fps_cap = shared_locked(fps),
      .tier = shared_locked(static_cast<std::uint32_t>(QualityTier::high)),
      .keyframe_requested = std::make_shared<std::atomic<bool>>(false),
      .video_config = shared_locked(DirectVideoConfig{width, height, fps, bitrate_kbps}),
      .controller = shared_locked(std::shared_ptr<AbrController>()),
  };
}

DirectSessionStatsPtr new_session_stats(std::string session_id, bool audio_enabled) {
  auto stats = std::make_shared<DirectSessionStats>();
  stats->session_id = std::move(session_id);
  stats->started_at = std::chrono::steady_clock::now();
  stats->audio_enabled = audio_enabled;
  return stats;
}

void raise_to(Counter& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load();
  while (seen < value && !counter.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace velmora::direct_stream
