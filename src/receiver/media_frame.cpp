// Header decoding and the length rule of the media frames.
#include "receiver/media_frame.h"

#include <utility>

namespace velmora::receiver {

namespace {

std::uint64_t read_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) {
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace

VideoFrameHeader decode_video_header(std::span<const std::uint8_t, kVideoHeaderBytes> bytes) {
  return VideoFrameHeader{.pts_us = read_be(bytes.subspan(0, 8)),
                          .length = static_cast<std::uint32_t>(read_be(bytes.subspan(8, 4)))};
}

AudioFrameHeader decode_audio_header(std::span<const std::uint8_t, kAudioHeaderBytes> bytes) {
  return AudioFrameHeader{.type = bytes[0],
                          .pts_us = read_be(bytes.subspan(1, 8)),
                          .length = static_cast<std::uint32_t>(read_be(bytes.subspan(9, 4)))};
}

std::optional<std::uint32_t> media_payload_bytes(std::uint32_t length, std::uint32_t max_length) {
  if (length < kMediaPrefixBytes || length > max_length) {
    return std::nullopt;
  }
  return length - kMediaPrefixBytes;
}

ReceivedMediaFrame video_frame(const VideoFrameHeader& header,
                               const std::array<std::uint8_t, kMediaPrefixBytes>& prefix,
                               std::vector<std::uint8_t> payload) {
  return ReceivedMediaFrame{
      .payload = std::move(payload), .pts_us = header.pts_us, .flag = (prefix[0] & 0x80U) != 0};
}

ReceivedMediaFrame audio_frame(const AudioFrameHeader& header, std::vector<std::uint8_t> payload) {
  return ReceivedMediaFrame{.payload = std::move(payload),
                            .pts_us = header.pts_us,
                            .flag = header.type == kAudioConfigType};
}

}  // namespace velmora::receiver
