// The first two bytes carry object type (5 bits), sample-rate index (4) and channels (4).
#include "direct_stream/aac_config.h"

namespace velmora::direct_stream {

std::expected<AacConfig, std::string>
parse_audio_specific_config(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) {
    return std::unexpected(std::string("AudioSpecificConfig must contain at least 2 bytes"));
  }
  const unsigned b0 = bytes[0];
  const unsigned b1 = bytes[1];
  const unsigned object_type = b0 >> 3;
  const unsigned index = ((b0 & 7U) << 1) | (b1 >> 7);
  const unsigned channels = (b1 >> 3) & 15U;
  if (object_type == 0) {
    return std::unexpected(std::string("Unsupported AAC audio object type: 0"));
  }
  if (index > 12) {
    return std::unexpected("Unsupported AAC sample rate index in AudioSpecificConfig: " +
                           std::to_string(index));
  }
  if (channels == 0) {
    return std::unexpected("Unsupported AAC channel config in AudioSpecificConfig: " +
                           std::to_string(channels));
  }
  return AacConfig{.profile = static_cast<std::uint8_t>(object_type - 1),
                   .sample_rate_index = static_cast<std::uint8_t>(index),
                   .channel_config = static_cast<std::uint8_t>(channels)};
}

}  // namespace velmora::direct_stream
