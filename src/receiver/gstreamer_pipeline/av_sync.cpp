// Media input and A/V sync (bodies to come).
#include "receiver/gstreamer_pipeline/av_sync.h"

#include "receiver/gstreamer_pipeline/pipeline.h"

namespace velmora::receiver {

void push_video_frame(ReceiverPipeline&, std::span<const std::uint8_t>, std::uint64_t, bool) {
}

void push_audio_frame(ReceiverPipeline&, std::span<const std::uint8_t>, std::uint64_t, bool) {
}

void configure_aac_audio(ReceiverPipeline&,
                         std::span<const std::uint8_t>,
                         std::uint32_t,
                         std::uint32_t) {
}

void configure_alac_audio(ReceiverPipeline&,
                          std::span<const std::uint8_t>,
                          std::uint32_t,
                          std::uint32_t) {
}

std::optional<VideoDimensions> read_video_dimensions(ReceiverPipeline&) {
  return std::nullopt;
}

void push_audio_buffer(GstElement*,
                       std::span<const std::uint8_t>,
                       std::uint64_t,
                       const SharedCounter&) {
}

}  // namespace velmora::receiver
