// The scripted phone's media side: the video and audio frame encodings a phone writes, and the
// splitting of an Annex-B H.264 file and an ADTS AAC file (made by gst-launch-1.0 at test time)
// into the access units and raw AAC frames it sends.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::scripted_phone {

// pts (8), length (4), then the prefix (key-frame bit and 31-bit sequence) and the payload.
std::vector<std::uint8_t> video_frame_bytes(std::uint64_t pts_us,
                                            bool keyframe,
                                            std::uint32_t sequence,
                                            std::span<const std::uint8_t> payload);

// type (1), pts (8), length (4), then the 32-bit sequence and the payload.
std::vector<std::uint8_t> audio_frame_bytes(std::uint8_t type,
                                            std::uint64_t pts_us,
                                            std::uint32_t sequence,
                                            std::span<const std::uint8_t> payload);

// A header with any length, for the cases a well-behaved phone never writes.
std::vector<std::uint8_t> video_header_bytes(std::uint64_t pts_us, std::uint32_t length);
std::vector<std::uint8_t>
audio_header_bytes(std::uint8_t type, std::uint64_t pts_us, std::uint32_t length);

struct AccessUnit {
  std::vector<std::uint8_t> bytes;  // Annex-B, start codes kept
  bool keyframe = false;            // holds an IDR slice
};

// Splits an Annex-B stream at its access-unit delimiters (x264enc writes one per unit); a
// stream without any comes back as one unit.
std::vector<AccessUnit> split_access_units(std::span<const std::uint8_t> stream);

struct AacStream {
  std::vector<std::uint8_t> config;  // AudioSpecificConfig, from the first ADTS header
  std::vector<std::vector<std::uint8_t>> frames;
  std::uint32_t sample_rate = 0;
};

// Raw AAC frames out of an ADTS stream.
std::expected<AacStream, std::string> split_adts(std::span<const std::uint8_t> stream);

std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::string& path);

}  // namespace velmora::scripted_phone
