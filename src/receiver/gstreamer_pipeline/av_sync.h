// The entrance of the decode pipelines: video frames stamped on the pipeline clock through the
// sender-to-clock anchor, audio frames queued for the feed thread, A/V catch-up and the codec
// configuration of the audio source. The timing rules themselves are in pacing.h and
// media_input.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "receiver/gstreamer_pipeline/cells.h"
#include "receiver/gstreamer_pipeline/pacing.h"

typedef struct _GstElement GstElement;  // NOLINT(readability-identifier-naming): GStreamer's

namespace velmora::receiver {

class ReceiverPipeline;

// One H.264 access unit (Annex B). `sender_key_frame` is the sender's own key-frame mark; a frame
// is a key frame when the scan or the mark says so. One task per pipeline object.
void push_video_frame(ReceiverPipeline& pipeline,
                      std::span<const std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool sender_key_frame);

// An audio frame, or (is_config) the phone's AAC configuration. Any thread.
void push_audio_frame(ReceiverPipeline& pipeline,
                      std::span<const std::uint8_t> data,
                      std::uint64_t pts_us,
                      bool is_config);

// The cast receiver's codec configurations; they also shape the head of the audio branch.
void configure_aac_audio(ReceiverPipeline& pipeline,
                         std::span<const std::uint8_t> config,
                         std::uint32_t rate,
                         std::uint32_t channels);
void configure_alac_audio(ReceiverPipeline& pipeline,
                          std::span<const std::uint8_t> cookie,
                          std::uint32_t rate,
                          std::uint32_t channels);

struct VideoDimensions {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t decoded_frames = 0;
};

// The size of the last decoded frame and the decoded count; nothing before the first frame.
std::optional<VideoDimensions> read_video_dimensions(ReceiverPipeline& pipeline);

// Wraps `data` in a buffer stamped pts_us * 1000 ns and pushes it into `audio_src` (borrowed);
// counts it in `audio_pushed_count` on success. The audio feed thread.
void push_audio_buffer(GstElement* audio_src,
                       std::span<const std::uint8_t> data,
                       std::uint64_t pts_us,
                       const SharedCounter& audio_pushed_count);

}  // namespace velmora::receiver
