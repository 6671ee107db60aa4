// The phone's media frames as bytes: the video (12-byte) and audio (13-byte) headers, their
// length bounds and the record a frame becomes. No sockets here, so the fuzzers build it alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::receiver {

// Video: pts (8), length (4); audio: type (1), pts (8), length (4). Big-endian, no padding.
inline constexpr std::size_t kVideoHeaderBytes = 12;
inline constexpr std::size_t kAudioHeaderBytes = 13;
// The length counts the 4-byte body prefix, so 4 is an empty payload.
inline constexpr std::uint32_t kMediaPrefixBytes = 4;
inline constexpr std::uint32_t kMaxVideoFrameLength = 10'485'760;
inline constexpr std::uint32_t kMaxAudioFrameLength = 1'048'576;
inline constexpr std::uint8_t kAudioConfigType = 3;

// One frame as the reader hands it on; the consumer owns it from then on.
struct ReceivedMediaFrame {
  std::vector<std::uint8_t> payload;  // the body without its prefix
  std::uint64_t pts_us = 0;
  // Video: the key-frame bit of the prefix. Audio: a type-3 (AAC configuration) frame.
  bool flag = false;
};

struct VideoFrameHeader {
  std::uint64_t pts_us = 0;
  std::uint32_t length = 0;
};

struct AudioFrameHeader {
  std::uint8_t type = 0;
  std::uint64_t pts_us = 0;
  std::uint32_t length = 0;
};

VideoFrameHeader decode_video_header(std::span<const std::uint8_t, kVideoHeaderBytes> bytes);
AudioFrameHeader decode_audio_header(std::span<const std::uint8_t, kAudioHeaderBytes> bytes);

// The payload bytes that follow the prefix when `length` is within 4..`max_length`; nothing
// otherwise, and the reader ends the connection.
std::optional<std::uint32_t> media_payload_bytes(std::uint32_t length, std::uint32_t max_length);

// The frame a complete video body makes: the key-frame flag is the prefix's top bit.
ReceivedMediaFrame video_frame(const VideoFrameHeader& header,
                               const std::array<std::uint8_t, kMediaPrefixBytes>& prefix,
                               std::vector<std::uint8_t> payload);

// The frame a complete audio body makes; the prefix is not read.
ReceivedMediaFrame audio_frame(const AudioFrameHeader& header, std::vector<std::uint8_t> payload);

}  // namespace velmora::receiver
