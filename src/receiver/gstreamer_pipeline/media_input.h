// The receiver's decision on each incoming video frame: stamp it on the anchored time line, or
// catch up when video runs too far ahead (drop what waits, forget the anchor, ask the phone for
// a key frame and wait for one). No GStreamer here, so tests drive it with a fake clock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "receiver/gstreamer_pipeline/pacing.h"

namespace velmora::receiver {

inline constexpr const char* kKeyframeRequestReason = "av_sync_or_catchup";

// Touched only by the one task that pushes video into a pipeline, and by its start.
struct VideoSyncState {
  bool awaiting_keyframe = false;
  std::uint64_t last_keyframe_request_us = 0;
};

// What a catch-up reaches beyond the anchor and the audio queue. Called on the pushing task
// with no lock of the caller held.
class CatchUpActions {
public:
  virtual ~CatchUpActions() = default;

  // Decoded frames waiting for presentation are discarded.
  virtual void discard_pending_video() = 0;

  // Sends the text on the control link; nothing when no link is stored.
  virtual std::optional<std::expected<void, std::string>>
  send_control_text(const std::string& text) = 0;
};

// A frame is a key frame when the scan says so or the sender flagged it.
bool is_key_frame(std::span<const std::uint8_t> frame, bool sender_key_flag);

// The frame's presentation time in ns on the clock, the anchor taken when there is none; or
// nothing when the frame is dropped. Logs as the receiver does.
std::optional<std::uint64_t> admit_video_frame(VideoSyncState& state,
                                               AvAnchorCell& anchor,
                                               AudioInputCell& audio,
                                               const PipelineClock& clock,
                                               CatchUpActions& actions,
                                               bool key_frame,
                                               std::uint64_t pts_us);

// Queues a received audio frame (not a configuration) under the queue's lock.
void queue_audio_frame(AudioInputCell& audio,
                       std::span<const std::uint8_t> data,
                       std::uint64_t pts_us,
                       std::chrono::steady_clock::time_point now);

}  // namespace velmora::receiver
