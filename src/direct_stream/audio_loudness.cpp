#include "direct_stream/audio_loudness.h"

namespace velmora::direct_stream {

PcmLoudness pcm_loudness(std::span<const std::uint8_t>, PcmSampleFormat) {
  return {};
}

void attach_pcm_loudness(GstElement*,
                         std::shared_ptr<std::atomic<bool>>,
                         std::shared_ptr<std::atomic<std::uint64_t>>) {
}

}  // namespace velmora::direct_stream
