#include "receiver/gstreamer_pipeline/media_input.h"

#include <limits>

#include "receiver/gstreamer_pipeline/keyframe_scan.h"
#include "receiver/gstreamer_pipeline/log.h"

namespace velmora::receiver {

namespace {

void log_resumed() {
  pipeline_log()->info("[Pontiro Receiver] 收到关键帧，视频恢复入队");
}

// Stamps the frame, taking the anchor now when there is none; nothing when the time does not fit
// in 64-bit nanoseconds.
std::optional<std::uint64_t>
stamp_video_frame(AvAnchorCell& cell, const PipelineClock& clock, std::uint64_t pts_us) {
  AvAnchor anchor;
  {
    std::lock_guard lock(cell.mutex);
    if (!cell.anchor) {
      cell.anchor = AvAnchor{clock.now_us(), pts_us};
    }
    anchor = *cell.anchor;
  }
  const std::uint64_t anchored = anchored_time_us(anchor, pts_us);
  constexpr std::uint64_t kMaxUs = std::numeric_limits<std::uint64_t>::max() / 1000;
  if (anchored > kMaxUs - kVideoPresentationDelayUs) {
    pipeline_log()->debug("[Pontiro Receiver] video frame time out of range: pts_us={}", pts_us);
    return std::nullopt;
  }
  return (anchored + kVideoPresentationDelayUs) * 1000;
}

void request_keyframe(VideoSyncState& state, CatchUpActions& actions, std::uint64_t now_us) {
  const std::uint64_t since_us =
      now_us > state.last_keyframe_request_us ? now_us - state.last_keyframe_request_us : 0;
  if (since_us < kKeyframeRequestSpacingUs) {
    return;
  }
  state.last_keyframe_request_us = now_us;
  const auto sent =
      actions.send_control_text(std::string("REQUEST_KEYFRAME|reason=") + kKeyframeRequestReason);
  if (!sent) {
    return;
  }
  if (sent->has_value()) {
    pipeline_log()->info("[Pontiro Receiver] 已向手机请求关键帧（{}）", kKeyframeRequestReason);
  } else {
    pipeline_log()->debug("[Pontiro Receiver] 请求关键帧失败: {}", sent->error());
  }
}

}  // namespace

bool is_key_frame(std::span<const std::uint8_t> frame, bool sender_key_flag) {
  return sender_key_flag || scan_says_key_frame(frame);
}

std::optional<std::uint64_t> admit_video_frame(VideoSyncState& state,
                                               AvAnchorCell& anchor,
                                               AudioInputCell& audio,
                                               const PipelineClock& clock,
                                               CatchUpActions& actions,
                                               bool key_frame,
                                               std::uint64_t pts_us) {
  const std::uint64_t now_us = clock.now_us();
  if (state.awaiting_keyframe) {
    if (!key_frame) {
      return std::nullopt;
    }
    state.awaiting_keyframe = false;
    log_resumed();
    return stamp_video_frame(anchor, clock, pts_us);
  }
  std::optional<std::uint64_t> lead_us;
  {
    std::lock_guard lock(anchor.mutex);
    if (anchor.anchor) {
      lead_us = video_lead_us(*anchor.anchor, pts_us, now_us);
    }
  }
  if (!lead_us || *lead_us <= kCatchUpLimitUs) {
    return stamp_video_frame(anchor, clock, pts_us);
  }
  {
    std::lock_guard lock(anchor.mutex);
    anchor.anchor.reset();
  }
  actions.discard_pending_video();
  {
    std::lock_guard lock(audio.mutex);
    audio.queue.frames.clear();
  }
  pipeline_log()->info("[Pontiro Receiver] 视频超前 {}ms 超过上限，清空呈现队列并跳到下一个关键帧",
                       *lead_us / 1000);
  if (key_frame) {
    log_resumed();
    return stamp_video_frame(anchor, clock, pts_us);
  }
  request_keyframe(state, actions, now_us);
  state.awaiting_keyframe = true;
  return std::nullopt;
}

void queue_audio_frame(AudioInputCell& audio,
                       std::span<const std::uint8_t> data,
                       std::uint64_t pts_us,
                       std::chrono::steady_clock::time_point now) {
  QueuedAudioFrame frame{std::vector<std::uint8_t>(data.begin(), data.end()), pts_us};
  std::lock_guard lock(audio.mutex);
  audio.queue.append(std::move(frame), now);
}

}  // namespace velmora::receiver
