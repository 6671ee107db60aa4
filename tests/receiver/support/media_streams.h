// H.264 and AAC streams made at test time with gst-launch-1.0 (videotestsrc ! x264enc,
// audiotestsrc ! avenc_aac), cut into the frames a phone sends: one access unit per video frame,
// one raw AAC frame per audio frame, with sender time stamps in microseconds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace velmora::receiver::testing {

struct H264Frame {
  std::vector<std::uint8_t> data;  // Annex B, starting with an access unit delimiter
  std::uint64_t pts_us = 0;
  bool key_frame = false;  // holds an IDR slice
};

struct H264StreamOptions {
  int width = 1280;
  int height = 720;
  int fps = 30;
  int frames = 30;
  int key_interval = 30;  // frames between IDR frames
  // videotestsrc's pattern by nick ("smpte", "red", "black", "ball", ...).
  std::string pattern = "smpte";
};

// Fails with gst-launch-1.0's error output.
std::expected<std::vector<H264Frame>, std::string>
make_h264_stream(const H264StreamOptions& options);

struct AacFrame {
  std::vector<std::uint8_t> data;  // raw AAC, no ADTS header
  std::uint64_t pts_us = 0;
};

struct AacStream {
  std::vector<std::uint8_t> config;  // AudioSpecificConfig
  std::vector<AacFrame> frames;
  int rate = 48000;
  int channels = 2;
};

struct AacStreamOptions {
  int rate = 48000;
  int channels = 2;
  int frames = 50;  // 1024 samples each
  double frequency = 440.0;
};

std::expected<AacStream, std::string> make_aac_stream(const AacStreamOptions& options);

// Splits an Annex B byte stream into access units at each access unit delimiter.
std::vector<std::vector<std::uint8_t>> split_access_units(const std::vector<std::uint8_t>& stream);

}  // namespace velmora::receiver::testing
