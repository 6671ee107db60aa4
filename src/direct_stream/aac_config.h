// Reading the AAC AudioSpecificConfig the audio loop describes to the television.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velmora::direct_stream {

struct AacConfig {
  std::uint8_t profile = 0;  // object type − 1
  std::uint8_t sample_rate_index = 0;
  std::uint8_t channel_config = 0;
};

std::expected<AacConfig, std::string>
parse_audio_specific_config(std::span<const std::uint8_t> bytes);

}  // namespace velmora::direct_stream
